// The accelerated filter reversals must match the plain ones byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/unfilter.h"
#include "decode/unfilter_narrow.h"
#include "decode/unfilter_sse2.h"

namespace pngfilter {
namespace {

using Accelerated = void (*)(uint8_t *, const uint8_t *, uint32_t, uint32_t);
using Plain = void (*)(uint8_t *, const uint8_t *, uint32_t, uint32_t);

struct Case {
    const char *name;
    Accelerated fast;
    Plain plain;
};

const Case kCases[] = {
    {"Sub", [](uint8_t *r, const uint8_t *, uint32_t n, uint32_t d) { UnfilterSubSse2(r, n, d); },
     [](uint8_t *r, const uint8_t *, uint32_t n, uint32_t d) { UnfilterSub(r, n, d); }},
    {"Up", [](uint8_t *r, const uint8_t *p, uint32_t n, uint32_t) { UnfilterUpSse2(r, p, n); },
     [](uint8_t *r, const uint8_t *p, uint32_t n, uint32_t) { UnfilterUp(r, p, n); }},
    {"Average", &UnfilterAverageSse2, &UnfilterAverage},
    {"Paeth", &UnfilterPaethSse2, &UnfilterPaeth},
};

// Twenty random rows of len bytes (small values as well as full-range ones,
// so that ties happen), each reversed by both routines.
void ExpectSameOnRandomRows(const Case &c, uint32_t len, uint32_t d, std::mt19937 &random) {
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<uint8_t> row(len), prior(len);
        const int range = trial % 2 == 0 ? 256 : 4;
        for (auto &v : row) v = static_cast<uint8_t>(random() % range);
        for (auto &v : prior) v = static_cast<uint8_t>(random() % range);
        std::vector<uint8_t> expected = row, actual = row;
        c.plain(expected.data(), prior.data(), len, d);
        c.fast(actual.data(), prior.data(), len, d);
        ASSERT_EQ(expected, actual) << c.name << " d=" << d << " len=" << len;
    }
}

TEST(UnfilterSimd, MatchesPlainRoutinesForEveryPixelSize) {
    if (!Sse2Available()) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 random(20261231);
    for (const Case &c : kCases) {
        for (uint32_t d : {3u, 4u, 6u, 8u}) {
            for (uint32_t pixels : {1u, 2u, 5u, 16u, 33u, 257u}) {
                ExpectSameOnRandomRows(c, pixels * d, d, random);
            }
        }
    }
}

const Case kNarrowCases[] = {
    {"Sub",
     [](uint8_t *r, const uint8_t *, uint32_t n, uint32_t d) { UnfilterSubNarrowSse2(r, n, d); },
     [](uint8_t *r, const uint8_t *, uint32_t n, uint32_t d) { UnfilterSub(r, n, d); }},
    {"Average", &UnfilterAverageNarrow, &UnfilterAverage},
    {"Paeth", &UnfilterPaethNarrow, &UnfilterPaeth},
};

TEST(UnfilterSimd, NarrowPixelRoutinesMatchPlainRoutines) {
    if (!Sse2Available()) GTEST_SKIP() << "no SSE2 on this processor";
    std::mt19937 random(1231);
    for (const Case &c : kNarrowCases) {
        for (uint32_t d : {1u, 2u}) {
            // Lengths around the 16-byte blocks, and odd ones for 2-byte pixels.
            for (uint32_t len : {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4097u}) {
                ExpectSameOnRandomRows(c, len, d, random);
            }
        }
    }
}

}  // namespace
}  // namespace pngfilter
