// Interlaced images: assembled rows against the textbook deinterlacer, the
// pass rows each image row reads, gamma mapping, and image rows that fail
// part-way (all or nothing).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

class InterlacedFormat : public testing::TestWithParam<PixelFormat> {};

// Sizes from 1 to 9 cover images narrower or lower than the 8 by 8 Adam7 pattern, where some
// passes have no pixels at all, and images that just start a second repeat of it. With width 1,
// for instance, the passes that start at column 4, 2 or 1 are empty and must be skipped without
// disturbing the position of the next pass.
TEST_P(InterlacedFormat, EveryWidthAndHeightFromOneToNine) {
    const PixelFormat p = GetParam();
    for (uint32_t width = 1; width <= 9; ++width) {
        for (uint32_t height = 1; height <= 9; ++height) {
            ref::Format format{width, height, p.bitDepth, p.colorType, true};
            // The second argument differs for every size because height stays below 16: 2 by 3
            // gives 35, 3 by 2 gives 50.
            ref::RawImage image = RandomImage(format, width * 16 + height);
            // Some in one call, others a few rows per call.
            DecodeResult r = Decode(PngOf(image), (width + height) % 4);
            ASSERT_EQ(r.sectionResult, 0) << ref::Describe(format);
            EXPECT_TRUE(DeliveredWhole(image, r.out));
            EXPECT_EQ(r.blocksLeft, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, InterlacedFormat, testing::ValuesIn(AllPixelFormats()),
                         [](const testing::TestParamInfo<PixelFormat> &info) {
                             return FormatName(info.param);
                         });

// Positions of the decoded-stream reads made for each image row.
std::vector<std::vector<uint64_t>> ReadPositionsPerRow(const std::vector<uint8_t> &png) {
    FakeHost host(png);
    EXPECT_EQ(host.Open(), 0);
    EXPECT_EQ(host.Section(), 0);
    std::vector<std::vector<uint64_t>> perRow;
    // Kept across breaks through the reference capture, so each row is credited only with the
    // calls logged since the previous row's break. Reads logged before the first break would count
    // toward row 0.
    size_t seen = 0;
    // Returning 0 after a row lets the single Read below go on to the next one; any other status
    // ends it, so perRow ends up with one entry per delivered row.
    host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
        if (status != BREAK_STATUS_ROW) return 1;
        const std::vector<StreamCall> &calls = host.decoded()->calls();
        std::vector<uint64_t> reads;
        for (; seen < calls.size(); ++seen) {
            // Calls of other kinds are passed over but still move seen forward, so they are not
            // looked at again for the next row.
            if (calls[seen].kind == StreamCall::kRead) reads.push_back(calls[seen].positionBefore);
        }
        perRow.push_back(reads);
        return 0;
    };
    host.Read();
    return perRow;
}

// Each pass row takes a filter byte plus 3 bytes a pixel. Passes 0 to 6 are 1, 1, 2, 2, 4, 4 and 8
// pixels wide with 1, 1, 1, 2, 2, 4 and 4 rows, so they start at 0, 4, 8, 15, 29, 55 and 107.
// Image row 4 takes row 0 of pass 2 at 8, row 1 of pass 3 at 15 + 7 = 22 and row 2 of pass 5 at 55
// + 2 * 13 = 81.
TEST(PassRows, EightByEightRgbReadsAtTheDesignPositions) {
    ref::Format format{8, 8, 8, 2, true};
    auto perRow = ReadPositionsPerRow(PngOf(RandomImage(format, 1)));
    ASSERT_EQ(perRow.size(), 8u);
    EXPECT_EQ(perRow[0], (std::vector<uint64_t>{0, 4, 15, 55}));
    EXPECT_EQ(perRow[1], (std::vector<uint64_t>{107}));
    EXPECT_EQ(perRow[4], (std::vector<uint64_t>{8, 22, 81}));
}

TEST(PassRows, EachImageRowReadsOneRowOfEachContributingPass) {
    // Passes that have pixels in image row y, by y mod 8, in reading order.
    const std::array<std::vector<int>, 8> rowClass = {{
        {0, 1, 3, 5},
        {6},
        {4, 5},
        {6},
        {2, 3, 5},
        {6},
        {4, 5},
        {6},
    }};
    const ref::Format formats[] = {
        {1, 1, 8, 0, true},
        {5, 3, 1, 0, true},
        {9, 9, 16, 6, true},
        {3, 17, 2, 3, true},
    };
    for (const ref::Format &format : formats) {
        SCOPED_TRACE(ref::Describe(format));
        auto perRow = ReadPositionsPerRow(PngOf(RandomImage(format, 2)));
        // Must stop the test on a mismatch, since perRow is indexed by every image row below.
        ASSERT_EQ(perRow.size(), format.height);
        for (uint32_t y = 0; y < format.height; ++y) {
            std::vector<uint64_t> expected;
            for (int pass : rowClass[y % 8]) {
                if (ref::PassWidth(pass, format.width) == 0) continue;  // empty: not read
                // The subtraction cannot wrap, because rowClass lists a pass only for rows at or
                // after its start row. Image row 12 in pass 2 (start 4, step 8) gives pass row 1.
                uint32_t passRow = (y - ref::kAdam7[pass].startRow) / ref::kAdam7[pass].rowStep;
                expected.push_back(ref::PassRowPosition(format, pass, passRow));
            }
            EXPECT_EQ(perRow[y], expected) << "image row " << y;
        }
    }
}

// ---------------------------------------------------------------- gamma

TEST(InterlacedGamma, DesignValues) {
    struct Case {
        uint8_t bitDepth;
        uint32_t gamma;
        std::vector<uint8_t> row, delivered;
    };
    // The k values fit the gamma rounded to the nearest 10000 and divided by it, (gamma + 5000) /
    // 10000: 45455 gives 5 and 4999 gives 0. The exponent is 12 / k, so 128 at k = 5 becomes 255 *
    // (128 / 255)^2.4 = 48.8, delivered as 49.
    const Case cases[] = {
        {8, 45455, {128, 255}, {49, 255}},    // k = 5, exponent 2.4
        {8, 100000, {128, 255}, {112, 255}},  // k = 10, exponent 1.2
        {8, 120000, {128, 7}, {128, 7}},      // k = 12, identity
        {4, 45455, {0x8F}, {0x3F}},           // 16 levels: 8 -> 3
        {4, 4999, {0x8F}, {0x00}},            // k = 0: every 4-bit sample -> 0
        {8, 4999, {128, 7}, {128, 7}},        // k = 0: 8-bit samples unmapped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int(c.bitDepth) << " gAMA " << c.gamma);
        ref::RawImage image;
        // Two pixels in one row come from two different passes, 0 and 5, so both must be mapped.
        // At depth 4 they share one byte: 0x8F holds samples 8 and 15, and 15 stays 15 as full
        // scale.
        image.format = {2, 1, c.bitDepth, 0, true};
        image.rows = {c.row};
        image.gamma = c.gamma;
        DecodeResult r = Decode(PngOf(image));
        ASSERT_EQ(r.sectionResult, 0);
        ASSERT_EQ(r.out.rows.size(), 1u);
        EXPECT_EQ(r.out.rows[0], c.delivered);
    }
}

struct GammaCase {
    const char *name;
    ref::Format format;
    uint32_t gamma;
};

class InterlacedGammaMapping : public testing::TestWithParam<GammaCase> {};

// Compares with the reference's expected delivery instead of fixed bytes, so formats and gammas
// can be combined freely; the hand-worked values are in DesignValues.
TEST_P(InterlacedGammaMapping, MatchesTheCurveRules) {
    const GammaCase c = GetParam();
    ref::RawImage image = RandomImage(c.format, 3, c.gamma);
    DecodeResult r = Decode(PngOf(image), 3);
    ASSERT_EQ(r.sectionResult, 0);
    EXPECT_TRUE(DeliveredWhole(image, r.out));
}

// Several gammas sit on edges of the rounding to k: 4999 and 5000 give 0 and 1, 404999 and 405000
// give 40 and 41. The two largest probe the arithmetic: adding 5000 to 0x7FFFFFFF - 4000 passes
// the signed 32-bit limit, and adding it to 0xFFFFFFFF in 32 bits would wrap to 4999.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterlacedGammaMapping,
    testing::Values(GammaCase{"grey4_k5", {9, 9, 4, 0, true}, 45455},
                    GammaCase{"grey8_k10", {9, 9, 8, 0, true}, 100000},
                    GammaCase{"grey16_k5_both_bytes", {9, 9, 16, 0, true}, 45455},
                    GammaCase{"rgb8_k40", {9, 9, 8, 2, true}, 404999},
                    GammaCase{"rgb16_k1", {9, 9, 16, 2, true}, 5000},
                    GammaCase{"greyalpha8_k22_alpha_too", {9, 9, 8, 4, true}, 220000},
                    GammaCase{"greyalpha16_k5", {9, 9, 16, 4, true}, 45455},
                    GammaCase{"rgba8_k5_alpha_too", {9, 9, 8, 6, true}, 45455},
                    GammaCase{"rgba16_k31", {9, 9, 16, 6, true}, 314159},
                    GammaCase{"grey1_never", {17, 9, 1, 0, true}, 45455},
                    GammaCase{"grey2_never", {13, 9, 2, 0, true}, 45455},
                    GammaCase{"palette1_never", {17, 9, 1, 3, true}, 45455},
                    GammaCase{"palette2_never", {13, 9, 2, 3, true}, 45455},
                    GammaCase{"palette4_never", {9, 9, 4, 3, true}, 45455},
                    GammaCase{"palette8_never", {9, 9, 8, 3, true}, 45455},
                    GammaCase{"grey4_k0_all_zero", {9, 9, 4, 0, true}, 4999},
                    GammaCase{"grey8_k0_unmapped", {9, 9, 8, 0, true}, 0},
                    GammaCase{"grey4_k41_unmapped", {9, 9, 4, 0, true}, 405000},
                    GammaCase{"rgb8_k41_unmapped", {9, 9, 8, 2, true}, 405000},
                    GammaCase{"grey8_huge_unmapped", {9, 9, 8, 0, true}, 0xFFFFFFFFu},
                    GammaCase{"grey8_near_signed_limit", {9, 9, 8, 0, true}, 0x7FFFFFFFu - 4000},
                    GammaCase{"grey8_not_interlaced_never", {9, 9, 8, 0, false}, 45455},
                    GammaCase{"grey4_not_interlaced_never", {9, 9, 4, 0, false}, 45455}),
    [](const testing::TestParamInfo<GammaCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- all or nothing

struct PartialFailure {
    const char *name;
    ref::Format format;
    // Must be a row in which the pass has pixels; the test asserts the row part of this before it
    // plants the fault.
    uint32_t imageRow;
    int pass;        // the pass whose row read fails
    bool shortRead;  // else a failing read
};

class InterlacedRowFailure : public testing::TestWithParam<PartialFailure> {};

// A copy of the per-pass progress, holding the bytes of the previous rows themselves, so later
// decoding cannot alter a snapshot already taken.
struct PassState {
    std::array<uint32_t, 7> passRow;
    std::array<std::vector<uint8_t>, 7> passPrev;
};

PassState PassStateOf(FakeHost &host) {
    PassState s;
    for (int i = 0; i < 7; ++i) {
        s.passRow[i] = host.state()->passRow[i];
        s.passPrev[i] = BlockBytes(host.state()->passPrev[i]);
    }
    return s;
}

// One pass row of an image row fails: nothing of the passes changes, and
// the retry reads the same pass rows and delivers the right row.
TEST_P(InterlacedRowFailure, ChangesNothingAndTheRetryIsRight) {
    const PartialFailure c = GetParam();
    ref::RawImage image = RandomImage(c.format, 4);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    const ref::Adam7Pass &pass = ref::kAdam7[c.pass];
    // Also catches an image row above the pass's start: the unsigned difference wraps, and row 0
    // with start 4 and step 8 leaves 4, not 0.
    ASSERT_EQ((c.imageRow - pass.startRow) % pass.rowStep, 0u) << "pass not in this row";
    // In row8_second_pass, pass 0 fills two rows of 3 bytes, and pass 1 has rows of 2 bytes, so
    // its row 1 starts at 6 + 2 = 8.
    auto at = uint32_t(
        ref::PassRowPosition(c.format, c.pass, (c.imageRow - pass.startRow) / pass.rowStep));
    if (c.shortRead) {
        host.decoded()->ShortReadAt(at, 1, 1);
    } else {
        host.decoded()->FailReadAt(at, -1, 1);
    }
    // Needed when image row 0 fails, as no row break has refreshed the snapshot by then.
    PassState before = PassStateOf(host);
    int failures = 0;
    host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
        if (status == BREAK_STATUS_ROW) {
            // The state at this break is what the next image row starts from, so it is the one a
            // failure in that row must leave in place.
            before = PassStateOf(host);
            return 0;
        }
        // A status other than a row is also expected once all rows are out; that is the normal end
        // and not counted as a failure.
        if (host.state()->curRow >= c.format.height) return 1;
        ++failures;
        EXPECT_EQ(host.state()->curRow, c.imageRow);
        PassState now = PassStateOf(host);
        // Holds for the passes read before the failing one too: in row0_last_pass, passes 0, 1 and
        // 3 have already been read when pass 5 fails, yet none may have moved on.
        EXPECT_EQ(now.passRow, before.passRow);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(now.passPrev[i], before.passPrev[i]) << i;
        // Returning 0 asks for the same row again within the same Read. The third failure stops
        // it, so a fault that keeps coming back cannot loop forever.
        return failures > 2 ? 1 : 0;
    };
    host.Read();
    // Zero would mean the planted position was never read, and more than one that the retry failed
    // as well.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(DeliveredWhole(image, host.out));
}

// The failing pass is the first, a middle or the last one of its image row, or the only one, as in
// row 1. Row 8 lies in the second repeat of the pattern, where pass 1 already has a previous row
// to preserve.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterlacedRowFailure,
    testing::Values(PartialFailure{"row0_first_pass", {9, 9, 8, 0, true}, 0, 0, false},
                    PartialFailure{"row0_last_pass", {9, 9, 8, 0, true}, 0, 5, false},
                    PartialFailure{"row8_second_pass", {9, 9, 8, 0, true}, 8, 1, true},
                    PartialFailure{"row4_pass3", {9, 9, 8, 2, true}, 4, 3, false},
                    PartialFailure{"row2_pass5", {9, 9, 4, 0, true}, 2, 5, true},
                    PartialFailure{"row1_pass6", {9, 9, 8, 0, true}, 1, 6, false},
                    PartialFailure{"copy_class_row0_pass3", {9, 9, 16, 6, true}, 0, 3, false},
                    PartialFailure{"copy_class_row6_pass4", {9, 9, 8, 4, true}, 6, 4, true},
                    PartialFailure{"palette2_row4_pass5", {13, 10, 2, 3, true}, 4, 5, true},
                    PartialFailure{"grey1_row0_pass1", {17, 9, 1, 0, true}, 0, 1, true}),
    [](const testing::TestParamInfo<PartialFailure> &info) { return info.param.name; });

}  // namespace
}  // namespace pngtest
