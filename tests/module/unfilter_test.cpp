// The filter reversals against the PNG standard's formulas written out the
// plain way (tests/support/reference_decoder), on every filter distance a
// PNG pixel format can have.
#include "decode/unfilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/reference_decoder.h"

namespace {

using pngtest::reference::Bytes;
namespace ref = pngtest::reference;

Bytes RandomBytes(size_t n, std::mt19937 &random) {
    Bytes bytes(n);
    for (uint8_t &b : bytes) b = uint8_t(random());
    return bytes;
}

// Runs one reversal through UnfilterRow and through the named routine on
// exact-size copies (so that a stray access shows under the sanitizers).
Bytes ViaUnfilterRow(uint8_t type, const Bytes &filtered, const Bytes *prior, uint32_t d) {
    Bytes row = filtered;
    pngfilter::UnfilterRow(type, row.data(), prior ? prior->data() : nullptr, uint32_t(row.size()),
                           d);
    return row;
}

Bytes ViaNamedRoutine(uint8_t type, const Bytes &filtered, const Bytes *prior, uint32_t d) {
    Bytes row = filtered;
    const uint8_t *above = prior ? prior->data() : nullptr;
    auto len = uint32_t(row.size());
    switch (type) {
        case 1: pngfilter::UnfilterSub(row.data(), len, d); break;
        case 2: pngfilter::UnfilterUp(row.data(), above, len); break;
        case 3: pngfilter::UnfilterAverage(row.data(), above, len, d); break;
        case 4: pngfilter::UnfilterPaeth(row.data(), above, len, d); break;
        default: break;
    }
    return row;
}

struct FilterCase {
    uint8_t type;
    uint32_t distance;
};

class UnfilterAgainstTextbook : public testing::TestWithParam<FilterCase> {};

TEST_P(UnfilterAgainstTextbook, FirstAndLaterRowsOfManyLengths) {
    const auto [type, d] = GetParam();
    std::mt19937 random(type * 100 + d);
    // Whole pixels: one, a few, and long rows whose length is no multiple
    // of 16 bytes; and rows that end in part of a pixel.
    std::vector<size_t> lengths = {d + 1, 3 * size_t(d) + 2, 301};
    if (d > 1) lengths.push_back(d - 1);
    for (size_t pixels : {1, 2, 3, 5, 16, 17, 37}) lengths.push_back(pixels * d);
    for (size_t len : lengths) {
        for (int trial = 0; trial < 20; ++trial) {
            Bytes filtered = RandomBytes(len, random);
            Bytes prior = RandomBytes(len, random);
            SCOPED_TRACE(testing::Message() << "len " << len << " trial " << trial);

            Bytes first = ref::Unfilter(type, filtered, {}, d);
            EXPECT_EQ(ViaUnfilterRow(type, filtered, nullptr, d), first) << "first row";
            EXPECT_EQ(ViaNamedRoutine(type, filtered, nullptr, d), first) << "first row";

            Bytes later = ref::Unfilter(type, filtered, prior, d);
            EXPECT_EQ(ViaUnfilterRow(type, filtered, &prior, d), later) << "later row";
            EXPECT_EQ(ViaNamedRoutine(type, filtered, &prior, d), later) << "later row";
        }
    }
}

std::vector<FilterCase> AllFilterCases() {
    std::vector<FilterCase> cases;
    for (uint8_t type = 1; type <= 4; ++type) {
        for (uint32_t d : {1u, 2u, 3u, 4u, 6u, 8u}) cases.push_back({type, d});
    }
    return cases;
}

std::string FilterCaseName(const testing::TestParamInfo<FilterCase> &info) {
    static const char *names[] = {"", "Sub", "Up", "Average", "Paeth"};
    return std::string(names[info.param.type]) + "_d" + std::to_string(info.param.distance);
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndDistance, UnfilterAgainstTextbook,
                         testing::ValuesIn(AllFilterCases()), FilterCaseName);

TEST(UnfilterRow, TypesWithoutAReversalLeaveTheRowAsRead) {
    std::mt19937 random(7);
    Bytes filtered = RandomBytes(24, random);
    Bytes prior = RandomBytes(24, random);
    for (int type : {0, 5, 6, 127, 255}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ViaUnfilterRow(uint8_t(type), filtered, &prior, 3), filtered);
        EXPECT_EQ(ViaUnfilterRow(uint8_t(type), filtered, nullptr, 3), filtered);
    }
}

TEST(UnfilterRow, ByteArithmeticWrapsAround) {
    // Sub: 200 filtered on a left byte of 100 gives 44.
    EXPECT_EQ(ViaUnfilterRow(1, {100, 200}, nullptr, 1), (Bytes{100, 44}));
    // Up: the same with the predictor above.
    Bytes above = {100};
    EXPECT_EQ(ViaUnfilterRow(2, {200}, &above, 1), (Bytes{44}));
}

TEST(UnfilterRow, AverageSumsLeftAndAboveWithoutWrapping) {
    // Byte 0 becomes 255 (prior 0); byte 1 then averages a left 255 and a
    // prior 255: it gains 255, not (255 + 255) mod 256 / 2 = 127.
    Bytes above = {0, 255};
    EXPECT_EQ(ViaUnfilterRow(3, {255, 1}, &above, 1), (Bytes{255, 0}));
    // First row: only the left byte counts, halved.
    EXPECT_EQ(ViaUnfilterRow(3, {201, 10}, nullptr, 1), (Bytes{201, 110}));
}

TEST(UnfilterRow, OnePixelRowUsesOnlyThePriorRow) {
    // A 1-pixel 16-bit RGB + alpha row: 8 bytes, filter distance 8.
    Bytes filtered = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes above = {10, 20, 30, 40, 50, 60, 70, 80};
    EXPECT_EQ(ViaUnfilterRow(1, filtered, &above, 8), filtered);
    EXPECT_EQ(ViaUnfilterRow(3, filtered, &above, 8), (Bytes{6, 12, 18, 24, 30, 36, 42, 48}));
    EXPECT_EQ(ViaUnfilterRow(4, filtered, &above, 8), (Bytes{11, 22, 33, 44, 55, 66, 77, 88}));
}

struct PaethTie {
    uint8_t a, b, c, predictor;
};

TEST(PaethPredictor, TieBreaksFollowTheStandardOrder) {
    const PaethTie ties[] = {
        {0, 3, 2, 0},        // pa = pc = 1 < pb: a before c
        {0, 3, 1, 3},        // pb = pc = 1 < pa: b before c
        {7, 7, 7, 7},        // a = b = c
        {5, 9, 7, 7},        // pc = 0: c
        {255, 0, 255, 0},    // p = 0: b exactly
        {0, 0, 255, 0},      // p = -255
        {255, 255, 0, 255},  // p = 510
    };
    for (const PaethTie &t : ties) {
        EXPECT_EQ(pngfilter::PaethPredictor(t.a, t.b, t.c), t.predictor)
            << "a " << int(t.a) << " b " << int(t.b) << " c " << int(t.c);
    }
}

TEST(PaethPredictor, TieBreaksInsideAPaethRow) {
    // Second byte of a row whose first byte reconstructs to a = 0: prior
    // bytes c (left) and b (above) decide the predictor added to 10.
    for (const PaethTie &t : {PaethTie{0, 3, 2, 0}, PaethTie{0, 3, 1, 3}}) {
        Bytes above = {t.c, t.b};
        Bytes filtered = {uint8_t(0 - t.c), 10};  // byte 0: 0 - c + Paeth(0, c, 0) = 0
        EXPECT_EQ(ViaUnfilterRow(4, filtered, &above, 1), (Bytes{0, uint8_t(10 + t.predictor)}));
    }
}

TEST(PaethPredictor, MatchesTheFormulaOnEveryInput) {
    uint64_t mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c = 0; c < 256; ++c) {
                if (pngfilter::PaethPredictor(uint8_t(a), uint8_t(b), uint8_t(c)) !=
                    ref::Paeth(a, b, c)) {
                    if (mismatches++ < 5) ADD_FAILURE() << "a " << a << " b " << b << " c " << c;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
