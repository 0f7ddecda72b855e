// Every instruction-set variant of the filter reversals must match the plain
// routines byte for byte: every filter type and pixel size, first rows and
// later rows, lengths around the 16-byte blocks and rows that end in part of
// a pixel. Only the variants this processor can run are instantiated.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/unfilter.h"
#include "decode/unfilter_dispatch.h"
#include "support/reference_decoder.h"

namespace pngfilter {
namespace {

using Bytes = std::vector<uint8_t>;

// Exact-size copies, so that a stray access shows under the sanitizers.
Bytes Reversed(UnfilterVariant variant, uint8_t type, const Bytes &filtered, const Bytes *prior,
               uint32_t d) {
    Bytes row = filtered;
    UnfilterRowWith(variant, type, row.data(), prior != nullptr ? prior->data() : nullptr,
                    static_cast<uint32_t>(row.size()), d);
    return row;
}

std::vector<uint32_t> Lengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t len = 1; len <= 80; ++len) lengths.push_back(len);
    for (uint32_t len : {95u, 96u, 97u, 255u, 256u, 257u, 1000u, 4097u}) {
        lengths.push_back(len);
    }
    return lengths;
}

// The variants this processor runs; with plain or without it.
std::vector<UnfilterVariant> VariantsHere(bool withPlain) {
    std::vector<UnfilterVariant> variants;
    for (UnfilterVariant variant : kEveryUnfilterVariant) {
        if (!withPlain && variant == UnfilterVariant::kPlain) continue;
        if (UnfilterVariantRuns(variant)) variants.push_back(variant);
    }
    return variants;
}

std::string VariantName(const testing::TestParamInfo<UnfilterVariant> &info) {
    std::string name = UnfilterVariantName(info.param);
    std::erase(name, '.');
    return name;
}

class EveryVariant : public testing::TestWithParam<UnfilterVariant> {};

TEST_P(EveryVariant, MatchesThePlainRoutinesOnRandomRows) {
    const UnfilterVariant variant = GetParam();
    std::mt19937 random(20261231);
    for (uint8_t type = 1; type <= 4; ++type) {
        for (uint32_t d : {1u, 2u, 3u, 4u, 6u, 8u}) {
            for (uint32_t len : Lengths()) {
                for (int trial = 0; trial < 6; ++trial) {
                    // Small values as well as full-range ones, so that the
                    // Paeth ties and the interval ends all happen.
                    const unsigned range = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 32 : 256;
                    Bytes filtered(len), prior(len);
                    for (uint8_t &v : filtered) v = static_cast<uint8_t>(random() % range);
                    for (uint8_t &v : prior) v = static_cast<uint8_t>(random() % range);
                    SCOPED_TRACE(testing::Message() << "type " << int(type) << " d " << d << " len "
                                                    << len << " trial " << trial);
                    ASSERT_EQ(Reversed(variant, type, filtered, &prior, d),
                              Reversed(UnfilterVariant::kPlain, type, filtered, &prior, d));
                    ASSERT_EQ(Reversed(variant, type, filtered, nullptr, d),
                              Reversed(UnfilterVariant::kPlain, type, filtered, nullptr, d));
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, EveryVariant, testing::ValuesIn(VariantsHere(true)),
                         VariantName);

class EverySimdVariant : public testing::TestWithParam<UnfilterVariant> {};

TEST_P(EverySimdVariant, ReversesTextbookPaethOnEveryNeighbourTriple) {
    // 1-byte pixels in pairs: the second byte of a pair has left a (the
    // first byte), above b and above-left c, so one row per b holds every
    // (a, c). Filtered with the standard's formula, reversed back. The b
    // values: the ends of the range, its middle and one other (all 256 take
    // too long under memcheck). The plain routine's predictor is checked on
    // every triple in unfilter_test.cpp.
    const UnfilterVariant variant = GetParam();
    std::mt19937 random(7);
    for (int b : {0, 1, 2, 64, 127, 128, 254, 255}) {
        Bytes raw, prior;
        for (int c = 0; c < 256; ++c) {
            for (int a = 0; a < 256; ++a) {
                raw.push_back(static_cast<uint8_t>(a));
                raw.push_back(static_cast<uint8_t>(random()));
                prior.push_back(static_cast<uint8_t>(c));
                prior.push_back(static_cast<uint8_t>(b));
            }
        }
        const Bytes filtered = pngtest::reference::Filter(kFilterPaeth, raw, prior, 1);
        ASSERT_EQ(Reversed(variant, kFilterPaeth, filtered, &prior, 1), raw) << "b " << b;
    }
}

// None on processors without SIMD variants.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EverySimdVariant);
INSTANTIATE_TEST_SUITE_P(Variants, EverySimdVariant, testing::ValuesIn(VariantsHere(false)),
                         VariantName);

TEST(UnfilterVariants, TheChosenOneRunsHere) {
    EXPECT_TRUE(UnfilterVariantRuns(ChosenUnfilterVariant()));
}

}  // namespace
}  // namespace pngfilter
