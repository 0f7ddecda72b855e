// The tabulated gamma curves and the choice of row for a gAMA value.
#include "png/gamma_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pngfilter {
namespace {

// The curve's rule, evaluated in double precision: floor(M (x / M)^(12 / k) + 0.5).
int Curve(int x, int levels, int k) {
    // The highest level, 15 or 255, scales x to the range 0 to 1 and the result back.
    const double m = levels - 1;
    return static_cast<int>(std::floor(m * std::pow(x / m, 12.0 / k) + 0.5));
}

// The 256-level table has no row for k = 0, so its row for k is at k - 1, while the 16-level table
// is indexed by k itself.
TEST(GammaTables, EveryEntryFollowsTheRule) {
    for (int k = 1; k <= 40; ++k) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(kGamma16[k][x], Curve(x, 16, k)) << "k " << k << " x " << x;
        }
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(kGamma256[k - 1][x], Curve(x, 256, k)) << "k " << k << " x " << x;
        }
    }
}

// Row 0 lies outside the rule, since the exponent 12 / k has no value at k = 0.
TEST(GammaTables, RowZeroOfTheSixteenLevelTableIsAllZero) {
    for (int x = 0; x < 16; ++x) EXPECT_EQ(kGamma16[0][x], 0) << x;
}

// For k = 5, level 128 gives 255 x (128 / 255)^2.4, about 48.8, which rounds to 49.
TEST(GammaTables, WorkedValues) {
    EXPECT_EQ(kGamma256[5 - 1][128], 49);  // exponent 2.4
    EXPECT_EQ(kGamma16[5][8], 3);
    EXPECT_EQ(kGamma256[10 - 1][128], 112);                            // exponent 1.2
    for (int x = 0; x < 256; ++x) EXPECT_EQ(kGamma256[12 - 1][x], x);  // identity
    for (int x = 0; x < 16; ++x) EXPECT_EQ(kGamma16[12][x], x);
}

struct RowCase {
    uint32_t gamma;
    uint32_t k;
};

// The expected index is (gamma + 5000) / 10000, rounded down: 45455 gives 50455 / 10000 = 5. The
// sum reaches 2^31 at 2147478648, where a signed one would turn negative. For 0xFFFFFFFF a sum
// wrapped to 32 bits would be 4999 and give 0 instead of 429497.
TEST(GammaRows, IndexIsTheRoundedTenfoldGammaInUnsignedArithmetic) {
    const RowCase cases[] = {{0, 0},
                             {4999, 0},
                             {5000, 1},
                             {45455, 5},
                             {100000, 10},
                             {120000, 12},
                             {404999, 40},
                             {405000, 41},
                             {2147478647u, 214748},
                             {2147478648u, 214748},
                             {0xFFFFFFFFu, 429497}};
    for (const RowCase &c : cases) EXPECT_EQ(GammaRowIndex(c.gamma), c.k) << c.gamma;
}

// Index 0 selects the zero row for 16 levels but null for 256, and an index above 40 selects null
// for both.
TEST(GammaRows, SelectionPointsAtTheRowsOrAtNothing) {
    struct Case {
        uint32_t gamma;
        const uint8_t *row16;
        const uint8_t *row256;
    };
    const Case cases[] = {
        {45455, kGamma16[5], kGamma256[4]},
        {5000, kGamma16[1], kGamma256[0]},
        {404999, kGamma16[40], kGamma256[39]},
        {4999, kGamma16[0], nullptr},
        {0, kGamma16[0], nullptr},
        {405000, nullptr, nullptr},
        {2147478648u, nullptr, nullptr},
        {0xFFFFFFFFu, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        StreamState state;
        std::memset(&state, 0, sizeof state);
        state.gamma16 = kGamma16[7];  // replaced, whatever was there
        state.gamma256 = kGamma256[7];
        SelectGammaRows(&state, c.gamma);
        // Pointers are compared, not contents, so the selection must be the table row itself and
        // not a copy.
        EXPECT_EQ(state.gamma16, c.row16) << c.gamma;
        EXPECT_EQ(state.gamma256, c.row256) << c.gamma;
    }
}

}  // namespace
}  // namespace pngfilter
