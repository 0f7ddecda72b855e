// The conversions to the sample sizes the host takes, in place and out of
// place, on the design's worked examples and on random rows against the plain
// conversion of tests/support/reference_decoder.
#include "decode/sample_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/reference_decoder.h"

namespace {

namespace ref = pngtest::reference;
using ref::Bytes;

// Runs the module's conversion sequence for one raw row on a buffer of the
// size the module's row block has (twice the row for 2-bit samples), and an
// alpha buffer of exactly `width` bytes. Out of place, the row goes into a
// second such buffer and the raw row must come out unchanged.
ref::DeliveredRow Convert(const Bytes &raw, const ref::Format &format, bool outOfPlace = false) {
    const size_t block = format.bitDepth == 2 ? 2 * raw.size() : raw.size();
    Bytes in = raw;
    in.resize(block);
    Bytes separate(outOfPlace ? block : 0);
    const uint8_t *from = in.data();
    uint8_t *to = outOfPlace ? separate.data() : in.data();
    ref::DeliveredRow out;
    if (format.colorType & 4) {
        out.alpha.resize(format.width);
        pngfilter::SplitAlpha(from, to, out.alpha.data(), format.width, format.bitDepth,
                              format.colorType);
        from = to;
    }
    if (format.bitDepth == 16) {
        uint32_t samples = (format.colorType & 3) == 2 ? 3 * format.width : format.width;
        pngfilter::Reduce16To8(from, to, samples);
    } else if (format.bitDepth == 2) {
        pngfilter::Widen2To4(from, to, format.width, format.colorType == 3);
    }
    if (outOfPlace) {
        EXPECT_EQ(Bytes(in.begin(), in.begin() + raw.size()), raw) << "the raw row was written";
    }
    out.colour = outOfPlace ? separate : in;
    return out;
}

TEST(Widen2To4, GreyRepeatsTheLevelPaletteKeepsTheIndex) {
    Bytes grey = {0x1B, 0};
    pngfilter::Widen2To4(grey.data(), 4, false);
    EXPECT_EQ(grey, (Bytes{0x05, 0xAF}));

    Bytes palette = {0x1B, 0};
    pngfilter::Widen2To4(palette.data(), 4, true);
    EXPECT_EQ(palette, (Bytes{0x01, 0x23}));
}

TEST(Widen2To4, FivePixelRowBecomesFourBytes) {
    // Samples 3 2 1 0 | 2 (then padding): 0xE4, 0x80.
    Bytes row = {0xE4, 0x80, 0xEE, 0xEE};
    pngfilter::Widen2To4(row.data(), 5, false);
    EXPECT_EQ(row[0], 0xFA);
    EXPECT_EQ(row[1], 0x50);
    EXPECT_EQ(row[2] & 0xF0, 0xA0);  // pixel 4; the rest lies beyond the row
}

TEST(Reduce16To8, KeepsTheMostSignificantByte) {
    Bytes one = {0x12, 0x34};
    pngfilter::Reduce16To8(one.data(), 1);
    EXPECT_EQ(one, (Bytes{0x12, 0x34}));  // a single sample needs no move

    Bytes three = {0x12, 0xFF, 0xAB, 0xCD, 0x00, 0x01};
    pngfilter::Reduce16To8(three.data(), 3);
    EXPECT_EQ(Bytes(three.begin(), three.begin() + 3), (Bytes{0x12, 0xAB, 0x00}));
}

TEST(SplitAlpha, DesignExamples) {
    {
        ref::Format rgba8{1, 1, 8, 6, false};
        ref::DeliveredRow out = Convert({10, 20, 30, 40}, rgba8);
        EXPECT_EQ(Bytes(out.colour.begin(), out.colour.begin() + 3), (Bytes{10, 20, 30}));
        EXPECT_EQ(out.alpha, (Bytes{40}));
    }
    {
        ref::Format ga16{1, 1, 16, 4, false};
        ref::DeliveredRow out = Convert({0xAB, 0xCD, 0xEF, 0x01}, ga16);
        EXPECT_EQ(out.colour[0], 0xAB);
        EXPECT_EQ(out.alpha, (Bytes{0xEF}));
    }
}

struct ConversionCase {
    uint8_t colorType;
    uint8_t bitDepth;
};

class ConversionAgainstTextbook : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionAgainstTextbook, RandomRowsOfManyWidths) {
    const auto [colorType, bitDepth] = GetParam();
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 13u, 31u, 100u}) {
        ref::Format format{width, 3, bitDepth, colorType, false};
        ref::Rows rows = ref::RandomRows(format, width * 31 + colorType * 7 + bitDepth);
        for (const Bytes &raw : rows) {
            for (bool outOfPlace : {false, true}) {
                std::string why;
                EXPECT_TRUE(ref::SameDeliveredRow(ref::ConvertRow(raw, format),
                                                  Convert(raw, format, outOfPlace), format, &why))
                    << ref::Describe(format) << (outOfPlace ? " out of place" : " in place") << ": "
                    << why;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertedFormats, ConversionAgainstTextbook,
                         testing::Values(ConversionCase{0, 2}, ConversionCase{3, 2},
                                         ConversionCase{0, 16}, ConversionCase{2, 16},
                                         ConversionCase{4, 8}, ConversionCase{4, 16},
                                         ConversionCase{6, 8}, ConversionCase{6, 16}),
                         [](const testing::TestParamInfo<ConversionCase> &info) {
                             return "type" + std::to_string(info.param.colorType) + "_depth" +
                                    std::to_string(info.param.bitDepth);
                         });

}  // namespace
