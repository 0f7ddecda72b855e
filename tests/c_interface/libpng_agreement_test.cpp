// Every PngSuite file, every generated case and a sample of each Debian
// corpus through the C interface from memory, in all four formats, against
// libpng's own expansion of the same bytes. A difference passes only when it
// is one the README lists ("Pixels through the C interface"), with its cause.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "c_interface/format_agreement.h"
#include "conformance/corpora.h"
#include "conformance/generated_cases.h"

namespace capitest {
namespace {

constexpr pngfilter_format kFormats[] = {PNGFILTER_FORMAT_RGBA8, PNGFILTER_FORMAT_RGB8,
                                         PNGFILTER_FORMAT_GRAY8, PNGFILTER_FORMAT_BGRA8};

Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files the C interface decodes and libpng refuses, by cause: the filter
// checks neither signatures' second half nor CRCs, and accepts more.
void CheckCorpus(const std::string &name) {
    pngconformance::Corpus corpus = pngconformance::LoadCorpus(name);
    if (corpus.files.empty() && pngconformance::IsDebianCorpus(name) &&
        !pngconformance::CorpusRequired()) {
        GTEST_SKIP() << "the " << name << " corpus is not fetched (tools/fetch_corpora.sh)";
    }
    ASSERT_FALSE(corpus.files.empty()) << "no files in the " << name << " corpus";
    std::map<std::string, int> causes;
    size_t identical = 0;
    for (const pngconformance::CorpusFile &file : corpus.files) {
        Bytes png;
        if (name == "generated") {
            for (const auto &c : pngconformance::GeneratedCases())
                if (c.name == file.name) png = c.build();
        } else {
            png = ReadAll(file.path);
        }
        for (pngfilter_format format : kFormats) {
            Agreement agreement = CompareWithLibpng(png, format);
            if (agreement.same) {
                ++identical;
                continue;
            }
            if (!agreement.cause.empty()) {
                ++causes[agreement.cause];
                continue;
            }
            ADD_FAILURE() << name << " " << file.name << " " << FormatName(format) << ": "
                          << agreement.description;
        }
    }
    std::string summary;
    for (const auto &[cause, count] : causes)
        summary += "\n  " + std::to_string(count) + ": " + cause;
    std::printf("%s: %zu of %zu decodes agree%s\n", name.c_str(), identical,
                corpus.files.size() * std::size(kFormats), summary.c_str());
}

TEST(LibpngAgreement, PngSuite) {
    CheckCorpus("pngsuite");
}
TEST(LibpngAgreement, GeneratedCases) {
    CheckCorpus("generated");
}
TEST(LibpngAgreement, TuxpaintData) {
    CheckCorpus("tuxpaint-data");
}
TEST(LibpngAgreement, SupertuxData) {
    CheckCorpus("supertux-data");
}
TEST(LibpngAgreement, FrozenBubbleData) {
    CheckCorpus("frozen-bubble-data");
}
TEST(LibpngAgreement, GimpData) {
    CheckCorpus("gimp-data");
}
TEST(LibpngAgreement, Skimage) {
    CheckCorpus("skimage");
}

}  // namespace
}  // namespace capitest
