// Every file of PngSuite, the generated cases and the sampled conformance
// corpora read through the plugin and through Qt's own PNG handler: both
// fail, or both give the same size, pixels (in a common format), texts and
// resolution. A file only one of them reads must be in the table of known
// differences, with its cause; the README lists the same.
#include <gtest/gtest.h>

#include <QFile>
#include <map>
#include <string>

#include "conformance/corpora.h"
#include "conformance/generated_cases.h"
#include "qt_test_support.h"

namespace qttest {
namespace {

namespace conf = pngconformance;

enum class Refuses { kStock, kPlugin };

// name (file name without .png, or generated case) -> which reader refuses it.
const std::map<std::string, Refuses> &KnownDifferences() {
    static const std::map<std::string, Refuses> table = {};
    return table;
}

std::string Stem(const std::string &name) {
    const size_t slash = name.find_last_of('/');
    std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0)
        stem.resize(stem.size() - 4);
    return stem;
}

void ExpectSameAsStock(const std::string &name, const ReadResult &stock, const ReadResult &plugin) {
    SCOPED_TRACE(name);
    const auto known = KnownDifferences().find(Stem(name));
    if (stock.ok != plugin.ok) {
        ASSERT_NE(known, KnownDifferences().end())
            << (stock.ok ? "only the plugin fails" : "only Qt's handler fails");
        EXPECT_EQ(known->second, stock.ok ? Refuses::kPlugin : Refuses::kStock);
        return;
    }
    EXPECT_EQ(known, KnownDifferences().end()) << "both read it alike now: not a known difference";
    if (!stock.ok) return;
    EXPECT_EQ(FirstDifference(stock.image, plugin.image), "");
    EXPECT_EQ(Texts(stock.image), Texts(plugin.image));
    EXPECT_EQ(stock.image.dotsPerMeterX(), plugin.image.dotsPerMeterX());
    EXPECT_EQ(stock.image.dotsPerMeterY(), plugin.image.dotsPerMeterY());
}

class StockComparison : public testing::TestWithParam<std::string> {};

TEST_P(StockComparison, SameImageAsQtsOwnHandler) {
    const conf::Corpus corpus = conf::LoadCorpus(GetParam());
    if (corpus.files.empty()) {
        ASSERT_FALSE(conf::CorpusRequired() || !conf::IsDebianCorpus(corpus.name))
            << "no files in " << corpus.folder << " (tools/fetch_corpora.sh fetches them)";
        GTEST_SKIP() << corpus.name << " is not fetched";
    }
    if (corpus.name == "generated") {
        for (const conf::GeneratedCase &c : conf::GeneratedCases()) {
            const std::vector<uint8_t> built = c.build();
            const QByteArray bytes(reinterpret_cast<const char *>(built.data()),
                                   qsizetype(built.size()));
            ExpectSameAsStock(c.name, ReadBytes(bytes, "png"), ReadBytes(bytes, "pngfilter"));
        }
        return;
    }
    for (const conf::CorpusFile &file : corpus.files) {
        const QString path = QString::fromStdString(file.path);
        ExpectSameAsStock(file.name, ReadFile(path, "png"), ReadFile(path, "pngfilter"));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, StockComparison, testing::ValuesIn(conf::CorpusNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qttest
