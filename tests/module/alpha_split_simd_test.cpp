// Every instruction-set variant of the alpha split must match the plain
// routine byte for byte, on the whole row buffer (the colour bytes and what
// is left behind them) and on the alpha bytes: the four alpha formats, widths
// around the blocks of 8 and 16 pixels and the tails after them; out of
// place, the colour bytes into a buffer of exactly their size and the input
// left as it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/sample_conversion.h"
#include "decode/unfilter_dispatch.h"

namespace pngfilter {
namespace {

using Bytes = std::vector<uint8_t>;

struct Split {
    Bytes row, alpha;
};

// Exact-size buffers, so that a stray access shows under the sanitizers.
Split SplitWith(UnfilterVariant variant, const Bytes &raw, uint32_t width, uint8_t bitDepth,
                uint8_t colorType) {
    Split split{raw, Bytes(width)};
    SplitAlphaWith(variant, split.row.data(), split.alpha.data(), width, bitDepth, colorType);
    return split;
}

Split SplitOutOfPlaceWith(UnfilterVariant variant, const Bytes &raw, uint32_t width,
                          uint8_t bitDepth, uint8_t colorType) {
    const size_t colourBytes = size_t{width} * ((colorType & 3) == 2 ? 3 : 1) * (bitDepth / 8);
    Split split{Bytes(colourBytes), Bytes(width)};
    const Bytes in = raw;
    SplitAlphaWith(variant, in.data(), split.row.data(), split.alpha.data(), width, bitDepth,
                   colorType);
    EXPECT_EQ(in, raw) << "the input was written";
    return split;
}

std::string VariantName(const testing::TestParamInfo<UnfilterVariant> &info) {
    std::string name = UnfilterVariantName(info.param);
    std::erase(name, '.');
    return name;
}

std::vector<UnfilterVariant> SimdVariantsHere() {
    std::vector<UnfilterVariant> variants;
    for (UnfilterVariant variant : kEveryUnfilterVariant) {
        if (variant != UnfilterVariant::kPlain && UnfilterVariantRuns(variant)) {
            variants.push_back(variant);
        }
    }
    return variants;
}

class EveryAlphaSplitVariant : public testing::TestWithParam<UnfilterVariant> {};

TEST_P(EveryAlphaSplitVariant, SplitsAlphaAsThePlainRoutineOnRandomRows) {
    struct Format {
        uint8_t bitDepth, colorType, pixelBytes;
    };
    static constexpr Format kFormats[] = {{8, 4, 2}, {16, 4, 4}, {8, 6, 4}, {16, 6, 8}};
    std::vector<uint32_t> widths;
    for (uint32_t width = 0; width <= 70; ++width) widths.push_back(width);
    for (uint32_t width : {127u, 128u, 129u, 1000u, 4099u}) widths.push_back(width);

    std::mt19937 random(20261231);
    for (const Format &format : kFormats) {
        for (uint32_t width : widths) {
            Bytes raw(size_t{width} * format.pixelBytes);
            for (uint8_t &v : raw) v = static_cast<uint8_t>(random());
            SCOPED_TRACE(testing::Message()
                         << "bit depth " << int(format.bitDepth) << " colour type "
                         << int(format.colorType) << " width " << width);
            const Split plain =
                SplitWith(UnfilterVariant::kPlain, raw, width, format.bitDepth, format.colorType);
            const Split simd = SplitWith(GetParam(), raw, width, format.bitDepth, format.colorType);
            ASSERT_EQ(simd.row, plain.row);
            ASSERT_EQ(simd.alpha, plain.alpha);
            const Split apart =
                SplitOutOfPlaceWith(GetParam(), raw, width, format.bitDepth, format.colorType);
            ASSERT_EQ(apart.row, Bytes(plain.row.begin(), plain.row.begin() + apart.row.size()));
            ASSERT_EQ(apart.alpha, plain.alpha);
        }
    }
}

// None on processors without SIMD variants.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryAlphaSplitVariant);
INSTANTIATE_TEST_SUITE_P(Variants, EveryAlphaSplitVariant, testing::ValuesIn(SimdVariantsHere()),
                         VariantName);

}  // namespace
}  // namespace pngfilter
