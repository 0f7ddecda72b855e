// Every file of PngSuite, the generated cases and the sampled conformance
// corpora read through the plugin and through Qt's own PNG handler: both
// fail, or both give the same size, pixels (in a common format), texts and
// resolution. A file
// they read differently must be in the table of known differences, with its
// cause; the README lists the same.
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <map>
#include <string>

#include "conformance/corpora.h"
#include "conformance/generated_cases.h"
#include "qt_test_support.h"

namespace qttest {
namespace {

namespace conf = pngconformance;

enum class Known {
    // Qt's handler (libpng) refuses what the module reads by design: it
    // checks no CRC, takes a filter type above 4 as no filter, an interlace
    // method above 1 as Adam7, a second PLTE as the palette.
    kStockRefuses,
    // Qt 6.4 reads a 16-bit RGB image with a transparent colour as if each
    // pixel had four samples: libpng's pixels are the expectation.
    kStockMisreads,
};

// name (file name without .png, or generated case) -> the difference.
const std::map<std::string, Known> &KnownDifferences() {
    static const std::map<std::string, Known> table = {
        // PngSuite: a CRC that is wrong.
        {"xcsn0g01", Known::kStockRefuses},
        {"xhdn0g08", Known::kStockRefuses},
        {"tbbn2c16", Known::kStockMisreads},
        {"tbgn2c16", Known::kStockMisreads},
        // The generated cases the module accepts beyond libpng.
        {"grey4_filter_types_above_4_n", Known::kStockRefuses},
        {"grey4_filter_types_above_4_i", Known::kStockRefuses},
        {"grey8_filter_types_above_4_n", Known::kStockRefuses},
        {"grey8_filter_types_above_4_i", Known::kStockRefuses},
        {"rgb8_filter_types_above_4_n", Known::kStockRefuses},
        {"rgb8_filter_types_above_4_i", Known::kStockRefuses},
        {"rgba16_filter_types_above_4_n", Known::kStockRefuses},
        {"rgba16_filter_types_above_4_i", Known::kStockRefuses},
        {"pal2_filter_types_above_4_n", Known::kStockRefuses},
        {"pal2_filter_types_above_4_i", Known::kStockRefuses},
        {"grey8_interlace_method_2", Known::kStockRefuses},
        {"grey8_interlace_method_255", Known::kStockRefuses},
        {"pal4_interlace_method_2", Known::kStockRefuses},
        {"pal4_interlace_method_255", Known::kStockRefuses},
        {"rgba8_interlace_method_2", Known::kStockRefuses},
        {"rgba8_interlace_method_255", Known::kStockRefuses},
        {"grey16_interlace_method_2", Known::kStockRefuses},
        {"grey16_interlace_method_255", Known::kStockRefuses},
        {"pal4_second_plte_longer", Known::kStockRefuses},
        {"pal8_second_plte_shorter_then_trns", Known::kStockRefuses},
        {"pal2_plte_with_trailing_bytes", Known::kStockRefuses},
        {"pal8_every_crc_wrong", Known::kStockRefuses},
        {"rgb16_trns", Known::kStockMisreads},
    };
    return table;
}

std::string Stem(const std::string &name) {
    const size_t slash = name.find_last_of('/');
    std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0)
        stem.resize(stem.size() - 4);
    return stem;
}

bool HasIccProfile(const QByteArray &png) {
    return png.contains("iCCP");
}

// libpng drops every colour chunk of a file whose chunks contradict one
// another (a second gAMA, a cHRM that is not valid beside sRGB); the plugin
// takes the first of each, as the C interface gives them.
bool ColourChunksContradict(const std::string &name) {
    return name == "grey8_two_gamma_chunks_i" || name == "rgba8_many_ancillary_chunks_i";
}

// Texts, resolution and colour space of an image both read.
void ExpectSameFacts(const std::string &name, const QByteArray &bytes, const QImage &stock,
                     const QImage &plugin) {
    EXPECT_EQ(Texts(plugin), Texts(stock));
    EXPECT_EQ(plugin.dotsPerMeterX(), stock.dotsPerMeterX());
    EXPECT_EQ(plugin.dotsPerMeterY(), stock.dotsPerMeterY());
    // Qt's handler makes a colour space of an ICC profile, which the C
    // interface does not give.
    if (!HasIccProfile(bytes) && !ColourChunksContradict(name)) {
        EXPECT_EQ(plugin.colorSpace(), stock.colorSpace());
    }
}

void ExpectSameAsStock(const std::string &name, const QByteArray &bytes, const ReadResult &stock,
                       const ReadResult &plugin) {
    SCOPED_TRACE(name);
    const auto entry = KnownDifferences().find(Stem(name));
    const bool known = entry != KnownDifferences().end();
    if (known && entry->second == Known::kStockRefuses) {
        EXPECT_FALSE(stock.ok) << "Qt's handler reads it now: not a known difference";
        EXPECT_TRUE(plugin.ok);
        return;
    }
    ASSERT_EQ(stock.ok, plugin.ok)
        << (stock.ok ? "only the plugin fails" : "only Qt's handler fails");
    if (!stock.ok) return;
    ExpectSameFacts(Stem(name), bytes, stock.image, plugin.image);
    if (known) {
        EXPECT_NE(FirstDifference(stock.image, plugin.image), "")
            << "Qt's handler reads it right now: not a known difference";
        EXPECT_EQ(FirstDifference(LibpngImage(bytes), plugin.image), "");
        return;
    }
    EXPECT_EQ(FirstDifference(stock.image, plugin.image), "");
}

QByteArray FileBytes(const std::string &path) {
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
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
            ExpectSameAsStock(c.name, bytes, ReadBytes(bytes, "png"),
                              ReadBytes(bytes, "pngfilter"));
        }
        return;
    }
    for (const conf::CorpusFile &file : corpus.files) {
        const QString path = QString::fromStdString(file.path);
        ExpectSameAsStock(file.name, FileBytes(file.path), ReadFile(path, "png"),
                          ReadFile(path, "pngfilter"));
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
