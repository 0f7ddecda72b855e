// Every PngSuite image (but the corrupt x* files) decoded by the real module
// through the host library and rendered, against libpng's decoding of the
// same file. The filter's rules differ from libpng's on purpose in a few
// places; the expected image is adjusted for exactly those:
//  - a palette's transparency is all or nothing: alpha 0 stays, any other
//    alpha becomes opaque;
//  - 16-bit samples are truncated to their high byte (libpng's strip_16
//    does the same, so nothing changes);
//  - interlaced files with gAMA (palette images excepted) are mapped
//    through the filter's gamma rows, computed here from their formula;
//  - the transparent colour of 2-bit grey and 16-bit files cannot reach the
//    host exactly, so their alpha is not compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace hosttest {
namespace {

// Entry x of gamma row k for M + 1 levels: floor(M * (x / M)^(12 / k) + 0.5).
uint8_t GammaEntry(int k, int levels, int x) {
    double m = levels - 1;
    return static_cast<uint8_t>(std::floor(m * std::pow(x / m, 12.0 / k) + 0.5));
}

struct Expectation {
    RgbaImage image;
    bool compareAlpha = true;
};

Expectation Expected(const std::string &path) {
    PngFacts facts = LibpngFacts(path);
    Expectation expected{LibpngRgba(path)};
    Bytes &px = expected.image.rgba;
    bool palette = facts.colorType == 3;
    if (palette && facts.hasTrns) {
        for (size_t i = 3; i < px.size(); i += 4) {
            px[i] = px[i] == 0 ? 0 : 255;
        }
    }
    bool twoBitGrey = facts.colorType == 0 && facts.bitDepth == 2;
    if (facts.hasTrns && (facts.bitDepth == 16 || twoBitGrey)) {
        expected.compareAlpha = false;
    }
    if (facts.interlaced && facts.hasGama && !palette) {
        int32_t k = (facts.gama + 5000) / 10000;
        int channels = facts.colorType == 0   ? 1
                       : facts.colorType == 4 ? 2
                       : facts.colorType == 2 ? 3
                                              : 4;
        int bitsPerPixel = channels * facts.bitDepth;
        bool mapsBytes = bitsPerPixel >= 8 && k >= 1 && k <= 40;
        bool mapsNibbles = bitsPerPixel == 4 && k >= 0 && k <= 40;
        for (size_t i = 0; i < px.size(); ++i) {
            bool alpha = i % 4 == 3;
            if (alpha && (facts.colorType & 4) == 0) {
                continue;  // alpha made from tRNS or added, not a sample of the file
            }
            if (mapsBytes) {
                px[i] = GammaEntry(k, 256, px[i]);
            } else if (mapsNibbles && !alpha) {
                px[i] = static_cast<uint8_t>((k == 0 ? 0 : GammaEntry(k, 16, px[i] / 17)) * 17);
            }
        }
        if (facts.hasTrns && (mapsBytes || mapsNibbles)) {
            expected.compareAlpha = false;  // samples are mapped, transColor is not
        }
    }
    return expected;
}

std::string PixelText(const uint8_t *p) {
    char text[32];
    std::snprintf(text, sizeof text, "(%u, %u, %u, %u)", p[0], p[1], p[2], p[3]);
    return text;
}

testing::AssertionResult SameImage(const Expectation &want, const RgbaImage &have) {
    if (have.width != want.image.width || have.height != want.image.height) {
        return testing::AssertionFailure()
               << "have " << have.width << " x " << have.height << ", want " << want.image.width
               << " x " << want.image.height;
    }
    if (have.rgba.size() != want.image.rgba.size()) {
        return testing::AssertionFailure()
               << "have " << have.rgba.size() / 4 << " pixels, want " << want.image.rgba.size() / 4;
    }
    for (size_t i = 0; i < have.rgba.size(); i += 4) {
        int channels = want.compareAlpha ? 4 : 3;
        for (int c = 0; c < channels; ++c) {
            if (have.rgba[i + c] != want.image.rgba[i + c]) {
                size_t pixel = i / 4;
                return testing::AssertionFailure()
                       << "pixel (" << pixel % have.width << ", " << pixel / have.width
                       << "): have " << PixelText(&have.rgba[i]) << ", want "
                       << PixelText(&want.image.rgba[i]);
            }
        }
    }
    return testing::AssertionSuccess();
}

class PngSuiteRender : public testing::TestWithParam<std::string> {};

// Rows per call: the default (one call), and small portions of several calls
// whose end must not change a row.
TEST_P(PngSuiteRender, MatchesLibpng) {
    std::string path = PngSuiteFile(GetParam());
    Expectation want = Expected(path);
    for (uint32_t rowsPerCall : {0u, 3u}) {
        SCOPED_TRACE("rows per call " + std::to_string(rowsPerCall));
        Rendered have = RenderFile(path, rowsPerCall);
        ASSERT_EQ(have.result.status, pngfilter::host::DecodeStatus::kComplete)
            << have.result.message;
        EXPECT_TRUE(SameImage(want, have.image));
        EXPECT_TRUE(have.result.inflate.closed);
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PngSuiteRender);
INSTANTIATE_TEST_SUITE_P(PngSuite, PngSuiteRender, testing::ValuesIn(PngSuiteNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param.substr(0, info.param.size() - 4);
                         });

}  // namespace
}  // namespace hosttest
