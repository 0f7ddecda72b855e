// Row delivery through the fake host: every pixel format converted as the
// host takes it, the two ways a row becomes the previous row, the break
// statuses, the end of the image and rows whose read fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/previous_rows.h"
#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// The parameter is one bit depth and colour type pair. Each test picks its own sizes, so one pair
// is checked with several row lengths and ways of reading.
class EveryPixelFormat : public testing::TestWithParam<PixelFormat> {};

TEST_P(EveryPixelFormat, WholeImageInOneCall) {
    const PixelFormat p = GetParam();
    // These widths put the end of a row on both sides of a byte edge. With 1-bit pixels, widths 7
    // and 8 fit in one byte, 9 needs two and 17 needs three; with 4-bit pixels an odd width leaves
    // half of the last byte as padding.
    for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u}) {
        ref::Format format{width, 5, p.bitDepth, p.colorType, false};
        // The seed differs for each width and format, yet a failure repeats with the same pixels:
        // width 17 at depth 16, colour type 6, gives 17000 + 160 + 6 = 17166.
        ref::RawImage image = RandomImage(format, width * 1000 + p.bitDepth * 10 + p.colorType);
        DecodeResult r = Decode(PngOf(image));
        ASSERT_EQ(r.openResult, 0);
        ASSERT_EQ(r.sectionResult, 0);
        EXPECT_TRUE(DeliveredWhole(image, r.out));
        EXPECT_EQ(r.readCalls, 1u);
        EXPECT_TRUE(r.out.userValuesOk);
        EXPECT_EQ(r.blocksLeft, 0u);
    }
}

TEST_P(EveryPixelFormat, EachRowGoesOutThroughItsRoutineThenTheBreak) {
    const PixelFormat p = GetParam();
    ref::Format format{6, 3, p.bitDepth, p.colorType, false};
    DecodeResult r = Decode(PngOf(RandomImage(format, 5)));
    ASSERT_EQ(r.sectionResult, 0);
    // Bit 4 of a PNG colour type marks an alpha channel, so types 4 and 6 must go out through the
    // alpha routine and 0, 2 and 3 through the plain one.
    int rowId = (p.colorType & 4) ? OUT_SCAN_LINE_ALPHA : OUT_SCAN_LINE;
    std::vector<int> expected;
    for (uint32_t y = 0; y < format.height; ++y) {
        expected.push_back(rowId);
        expected.push_back(OUT_BREAK);
    }
    // One more break follows the last row, from the turn that finds nothing left to deliver. Three
    // rows thus make 3 * 2 + 1 = 7 calls.
    expected.push_back(OUT_BREAK);
    std::vector<int> ids = r.out.Ids();
    // Only the tail is compared, so calls recorded before the rows don't matter. Taking the
    // smaller size keeps the iterator inside the vector when too few calls were made; the
    // comparison then fails on length.
    std::vector<int> readIds(ids.end() - std::min(ids.size(), expected.size()), ids.end());
    EXPECT_EQ(readIds, expected);
    for (const OutputCall &call : r.out.calls) {
        if (call.id == OUT_BREAK) {
            EXPECT_EQ(call.args[1], 0);
        }
    }
}

TEST_P(EveryPixelFormat, SplitIntoManyIdatChunksAndReadOneRowPerCall) {
    const PixelFormat p = GetParam();
    ref::Format format{11, 7, p.bitDepth, p.colorType, false};
    ref::RawImage image = RandomImage(format, 77);
    // The chunk sizes include 0, so an empty IDAT falls in the middle of the data, and sizes this
    // small split rows across chunk boundaries. The last argument stops each call after one row.
    DecodeResult r = Decode(PngOf(image, {1, 0, 3, 7, 2}), 1);
    ASSERT_EQ(r.sectionResult, 0);
    EXPECT_TRUE(DeliveredWhole(image, r.out));
    EXPECT_EQ(r.readCalls, 8u);  // seven rows, then the call that finds the end
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryPixelFormat, testing::ValuesIn(AllPixelFormats()),
                         [](const testing::TestParamInfo<PixelFormat> &info) {
                             return FormatName(info.param);
                         });

// Block handles as they stood at each break, for the previous-row checks.
struct BlocksAtBreak {
    uint32_t status;
    uint32_t curRow;
    pngfilter::BlockHandle rowBuf, prevRow;
    // A copy taken during the break, because the block behind the handle is used again for later
    // rows.
    std::vector<uint8_t> prevBytes;
};

// Runs one read call over the whole image and returns one entry per break: an image of 4 rows
// gives 5, the last from the turn that finds the end.
std::vector<BlocksAtBreak> RecordBlocksAtEveryBreak(FakeHost &host) {
    std::vector<BlocksAtBreak> seen;
    host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
        pngfilter::StreamState *s = host.state();
        seen.push_back({status, s->curRow, s->rowBuf, s->prevRow, BlockBytes(s->prevRow)});
        // Going on after a row and stopping at any other status keeps the whole image within the
        // single Read below.
        return status == BREAK_STATUS_ROW ? 0 : 1;
    };
    host.Read();
    return seen;
}

TEST(PreviousRow, HandOverClassKeepsTheDeliveredBlock) {
    // These seven pairs and the eight in the next test make up the fifteen depth and colour type
    // pairs that PNG allows.
    const PixelFormat handOver[] = {{1, 0}, {4, 0}, {8, 0}, {8, 2}, {1, 3}, {4, 3}, {8, 3}};
    for (const PixelFormat &p : handOver) {
        SCOPED_TRACE(FormatName(p));
        ref::Format format{9, 4, p.bitDepth, p.colorType, false};
        ref::RawImage image = RandomImage(format, 3);
        FakeHost host(PngOf(image));
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        EXPECT_FALSE(pngfilter::IsConvertedClass(host.state()));
        // Taken before the first read, since row 0 is unfiltered into this block and the break
        // after it should find the same handle as the previous row.
        pngfilter::BlockHandle delivered = host.state()->rowBuf;
        uint32_t rowBytes = host.state()->rowBytes;
        std::vector<BlocksAtBreak> seen = RecordBlocksAtEveryBreak(host);
        ASSERT_EQ(seen.size(), format.height + 1);
        // Stops short of the last entry, which belongs to the end of the image and has no row to
        // compare.
        for (uint32_t y = 0; y < format.height; ++y) {
            SCOPED_TRACE(y);
            EXPECT_EQ(seen[y].prevRow, delivered);  // the block just delivered
            EXPECT_NE(seen[y].rowBuf, seen[y].prevRow);
            // The extra byte holds the filter type: 9 RGB pixels at depth 8 take 27 bytes, so the
            // block has 28.
            EXPECT_EQ(pngfilter::BlockSize(seen[y].rowBuf), rowBytes + 1u);
            // The previous row is the row as unfiltered, its filter-type byte first.
            EXPECT_EQ(std::vector<uint8_t>(seen[y].prevBytes.begin() + 1, seen[y].prevBytes.end()),
                      image.rows[y]);
            // The block that is current at this break receives the next row, so it must turn up as
            // the previous row one break later.
            delivered = seen[y].rowBuf;
        }
        EXPECT_TRUE(DeliveredWhole(image, host.out));
    }
}

TEST(PreviousRow, CopyClassKeepsTheRowAsUnfilteredBeforeConversion) {
    const PixelFormat copy[] = {{2, 0}, {16, 0}, {16, 2}, {2, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6}};
    for (const PixelFormat &p : copy) {
        SCOPED_TRACE(FormatName(p));
        ref::Format format{2, 4, p.bitDepth, p.colorType, false};
        ref::RawImage image = RandomImage(format, 4);
        FakeHost host(PngOf(image));
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        EXPECT_TRUE(pngfilter::IsConvertedClass(host.state()));
        pngfilter::BlockHandle unfiltered = host.state()->rowBuf;
        std::vector<BlocksAtBreak> seen = RecordBlocksAtEveryBreak(host);
        ASSERT_EQ(seen.size(), format.height + 1);
        // The length comes from the source image, not from the block, which may be larger than the
        // row as unfiltered.
        size_t rowBytes = image.rows[0].size();
        for (uint32_t y = 0; y < format.height; ++y) {
            SCOPED_TRACE(y);
            // Converted into a block of its own, the row as unfiltered is
            // handed over without a copy.
            EXPECT_EQ(seen[y].prevRow, unfiltered);
            EXPECT_NE(seen[y].rowBuf, seen[y].prevRow);
            unfiltered = seen[y].rowBuf;
            // Skips the filter-type byte and takes one unfiltered row, leaving out whatever
            // follows it in the block. For two RGBA16 pixels that is bytes 1 to 16.
            std::vector<uint8_t> kept(seen[y].prevBytes.begin() + 1,
                                      seen[y].prevBytes.begin() + 1 + rowBytes);
            EXPECT_EQ(kept, image.rows[y]);  // e.g. RGBA16: 8 bytes per pixel
        }
        EXPECT_TRUE(DeliveredWhole(image, host.out));
    }
}

TEST(EndOfImage, EveryTurnAfterTheLastRowReportsNoRow) {
    ref::RawImage image = RandomImage({3, 2, 8, 0, false}, 9);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Answering 0 at the end keeps the same call turning, which shows that the host's answer ends
    // it and not the lack of rows. Turns count from 1, so stopping at turn 5 gives two row breaks
    // (8) and three without a row (2).
    host.out.breaks.custom = [](uint32_t status, uint32_t turn) -> int16_t {
        return status == BREAK_STATUS_NO_ROW && turn >= 5 ? 1 : 0;
    };
    host.Read();
    EXPECT_EQ(host.out.breakStatuses, (std::vector<uint32_t>{8, 8, 2, 2, 2}));
    EXPECT_EQ(host.out.rows.size(), 2u);
    EXPECT_EQ(host.state()->curRow, 2u);

    // Remembered so that the second call can be shown to find the end from the row position alone,
    // without reading image data again.
    uint32_t reads = host.decoded()->reads();
    host.out.breaks.custom = nullptr;
    host.Read();  // a call that starts at the end
    EXPECT_EQ(host.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
    EXPECT_EQ(host.decoded()->reads(), reads);
    EXPECT_EQ(host.state()->readCalls, 2u);
}

TEST(EndOfImage, HeightZeroReadsNothing) {
    ref::RawImage image = RandomImage({4, 0, 8, 2, false}, 1);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    host.Read();
    EXPECT_EQ(host.out.breakStatuses, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(host.out.rows.empty());
    // Row 0 is already past the end, so the first turn has to see this before it asks for any
    // data.
    EXPECT_EQ(host.decoded()->reads(), 0u);
}

struct FailedRowCase {
    // Becomes the test's name suffix, so it has to be unique and limited to letters, digits and
    // underscores.
    const char *name;
    PixelFormat pixel;
    bool interlaced;
    bool shortRead;  // else a failing read
};

class FailedRow : public testing::TestWithParam<FailedRowCase> {};

// Row 2's read fails once; the host goes on, and the next turn reads the
// same row again and gets it right.
TEST_P(FailedRow, IsReportedWithoutChangeAndRetried) {
    const FailedRowCase c = GetParam();
    ref::Format format{7, 9, c.pixel.bitDepth, c.pixel.colorType, c.interlaced};
    ref::RawImage image = RandomImage(format, 21);
    FakeHost host(PngOf(image));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // Image row 2 alone comes from pass index 4 row 0 when interlaced.
    uint64_t at =
        format.interlaced ? ref::PassRowPosition(format, 4, 0) : ref::PassRowPosition(format, 0, 2);
    // When interlaced, pass index 4 starts at image row 2 and steps by 4, so its row 0 feeds no
    // other image row and the fault can't hit an earlier one.
    if (c.shortRead) {
        host.decoded()->ShortReadAt(uint32_t(at), 1, 1);
    } else {
        host.decoded()->FailReadAt(uint32_t(at), -1, 1);
    }
    // Starts zeroed, so if the failing break never came, curRow would stay 0 and the check for 2
    // below would fail.
    SavePoint atFailure{};
    host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
        // A failed read and the end of the image report the same status; only a current row still
        // below the height tells them apart.
        if (status == BREAK_STATUS_NO_ROW && host.state()->curRow < format.height) {
            VwGetData(&atFailure, host.proc);
            return 0;  // try again
        }
        return status == BREAK_STATUS_ROW ? 0 : 1;
    };
    host.Read();
    // Nine rows, one failed turn and one turn at the end make 11 breaks. The failed one has index
    // 2, after the breaks of rows 0 and 1.
    EXPECT_EQ(host.out.breakStatuses.size(), format.height + 2u);
    EXPECT_EQ(host.out.breakStatuses[2], uint32_t{BREAK_STATUS_NO_ROW});
    EXPECT_EQ(atFailure.curRow, 2u);
    EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(image), format, host.out));
    // Exactly nine rows went out, so the failed turn delivered none and the retry didn't send a
    // row twice.
    EXPECT_EQ(host.out.rows.size(), format.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRow,
    testing::Values(FailedRowCase{"grey8_fail", {8, 0}, false, false},
                    FailedRowCase{"grey8_short", {8, 0}, false, true},
                    FailedRowCase{"rgba16_fail", {16, 6}, false, false},
                    FailedRowCase{"grey2_short", {2, 0}, false, true},
                    FailedRowCase{"interlaced_grey8_fail", {8, 0}, true, false},
                    FailedRowCase{"interlaced_palette2_short", {2, 3}, true, true},
                    FailedRowCase{"interlaced_rgba16_fail", {16, 6}, true, false}),
    [](const testing::TestParamInfo<FailedRowCase> &info) { return info.param.name; });

// A failed allocation in a turn (the alpha block, or any block the module
// takes while it delivers) delivers nothing, reports status 2, and a later
// turn goes on with the right row.
TEST(FailedAllocation, DuringATurnDeliversNothingAndReadingGoesOn) {
    const ref::Format formats[] = {
        {5, 6, 8, 6, false}, {5, 6, 16, 4, false}, {5, 6, 8, 0, false}, {5, 6, 2, 3, false},
        {5, 6, 8, 6, true},  {5, 6, 8, 0, true},   {9, 9, 4, 0, true},  {9, 9, 16, 2, true},
    };
    for (const ref::Format &format : formats) {
        ref::RawImage image = RandomImage(format, 31);
        std::vector<uint8_t> png = PngOf(image);
        // Each round fails a different allocation. A read that makes fewer than n allocations
        // meets no failure, which is why the check below accepts zero as well as one.
        for (uint64_t n = 1; n <= 12; ++n) {
            SCOPED_TRACE(testing::Message() << ref::Describe(format) << ", allocation " << n);
            // Compared again after the inner scope has destroyed the host, so blocks held by a
            // stream that met a failure must be released too.
            uint64_t blocksBefore = pngfilter::LiveBlockCount();
            {
                FakeHost host(png);
                ASSERT_EQ(host.Open(), 0);
                ASSERT_EQ(host.Section(), 0);
                int failures = 0;
                host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
                    if (status == BREAK_STATUS_ROW) return 0;
                    if (host.state()->curRow >= format.height) return 1;
                    // Allows three retries and gives up on the fourth failure, so an allocation
                    // that kept failing couldn't keep the read call going forever.
                    return ++failures > 3 ? 1 : 0;
                };
                // Created after Open and Section, so the count covers only allocations made while
                // rows are delivered.
                AllocationFailure fail(n);
                host.Read();
                EXPECT_LE(failures, 1);
                // A non-interlaced image with alpha allocates its alpha
                // block before anything else, in the first turn, and keeps
                // it; when that fails, the next turn allocates it again.
                if ((format.colorType & 4) && !format.interlaced && n == 1) {
                    EXPECT_EQ(failures, 1);
                }
                EXPECT_EQ(host.out.rows.size(), format.height);
                EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(image), format, host.out));
            }
            EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
        }
    }
}

}  // namespace
}  // namespace pngtest
