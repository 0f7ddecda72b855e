// Read calls and their snapshots: reading in portions, returning to earlier
// call boundaries, the 256-call limit, refused calls, and save points the
// host makes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "png/stream_state.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

// Opens and sections a host over the image's file.
struct Session {
    explicit Session(const ref::RawImage &raw, const std::vector<size_t> &idat = {})
        : image(raw), expected(ref::ExpectedDelivery(raw)), host(PngOf(raw, idat)) {
        open = host.Open();
        section = host.Section();
    }
    // One read call that ends after `rows` rows (or at the end of the image).
    void ReadRows(uint32_t rows) {
        host.out.breaks.custom = nullptr;
        host.out.breaks.rowsPerCall = rows;
        host.Read();
    }
    pngfilter::StreamState *state() { return host.state(); }
    // The filter-type byte and raw row y, as a previous-row block holds it.
    std::vector<uint8_t> KeptRow(uint32_t y) const {
        std::vector<uint8_t> kept(image.rows[y].size() + 1);
        kept[0] = uint8_t(y % 5);  // EncodeImageData's choice
        std::copy(image.rows[y].begin(), image.rows[y].end(), kept.begin() + 1);
        return kept;
    }

    ref::RawImage image;
    std::vector<ref::DeliveredRow> expected;
    FakeHost host;
    int16_t open = 0, section = 0;
};

SavePoint GetSave(FakeHost &host) {
    SavePoint save;
    VwGetData(&save, host.proc);
    return save;
}

bool SameSave(const SavePoint &a, const SavePoint &b) {
    return std::memcmp(&a, &b, 40) == 0;
}

// ---------------------------------------------------------------- refusals

// A refused call: OutBreak(2, 0) once whatever the answer, result 0, no
// rows, no change of the save point or of the blocks.
void ExpectRefused(FakeHost &host, const char *why) {
    SCOPED_TRACE(why);
    SavePoint before = GetSave(host);
    size_t calls = host.out.calls.size();
    size_t rows = host.out.rows.size();
    uint64_t blocks = pngfilter::LiveBlockCount();
    BreakPolicy policy = host.out.breaks;
    host.out.breaks.custom = nullptr;
    host.out.breaks.noRowAnswer = 0;  // the answer must not matter
    host.out.breaks.maxTurnsPerCall = 10;
    EXPECT_EQ(host.Read(), 0);
    EXPECT_FALSE(host.out.runaway);
    ASSERT_EQ(host.out.calls.size(), calls + 1);
    EXPECT_EQ(host.out.calls.back().id, OUT_BREAK);
    EXPECT_EQ(host.out.calls.back().args, (std::vector<int64_t>{2, 0}));
    EXPECT_EQ(host.out.rows.size(), rows);
    EXPECT_TRUE(SameSave(GetSave(host), before));
    EXPECT_EQ(pngfilter::LiveBlockCount(), blocks);
    host.out.breaks = policy;
}

TEST(RefusedReadCall, WithoutImageData) {
    FakeHost host(PngBuilder().Ihdr({.width = 4, .height = 4}).Iend().Build());
    ASSERT_EQ(host.Open(), 0);
    ExpectRefused(host, "before the section");
    ASSERT_EQ(host.Section(), 0);
    ExpectRefused(host, "walk ended at IEND");
    ExpectRefused(host, "again");
    EXPECT_EQ(host.state()->readCalls, 0u);
}

TEST(RefusedReadCall, WhenTheDecodedStreamWasRefused) {
    ref::RawImage image = RandomImage({4, 4, 8, 0, false}, 1);
    FakeHost host(PngOf(image));
    host.file.FailRequest();
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), PNGFILTER_RESULT_NO_DECODED_STREAM);
    ExpectRefused(host, "no decoded stream");
}

TEST(RefusedReadCall, AfterTheStreamIsClosed) {
    Session s(RandomImage({4, 6, 8, 2, false}, 2));
    ASSERT_EQ(s.section, 0);
    s.ReadRows(2);
    ASSERT_EQ(s.host.out.rows.size(), 2u);
    s.host.Close();
    ExpectRefused(s.host, "after close");
}

TEST(RefusedReadCall, WhenARowBlockIsMissing) {
    for (bool interlaced : {false, true}) {
        ref::RawImage image = RandomImage({6, 6, 8, 4, interlaced}, 3);
        std::vector<uint8_t> png = PngOf(image);
        // How many blocks a section allocates.
        uint64_t allocations;
        {
            FakeHost host(png);
            ASSERT_EQ(host.Open(), 0);
            AllocationFailure none(0);
            ASSERT_EQ(host.Section(), 0);
            allocations = pngfilter::AllocationsMade();
        }
        ASSERT_GT(allocations, 0u);
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "interlaced " << interlaced << ", allocation " << n);
            FakeHost host(png);
            ASSERT_EQ(host.Open(), 0);
            {
                AllocationFailure fail(n);
                EXPECT_EQ(host.Section(), PNGFILTER_RESULT_NO_MEMORY);
            }
            ExpectRefused(host, "row block missing");
        }
    }
}

// ---------------------------------------------------------------- snapshots

TEST(Snapshots, FourByTenGreyWithAReturnToTheFirstSavePoint) {
    Session s(RandomImage({4, 10, 8, 0, false}, 4));
    ASSERT_EQ(s.section, 0);
    pngfilter::StreamState *st = s.state();

    s.ReadRows(3);  // rows 0-2
    EXPECT_EQ(st->readCalls, 1u);
    EXPECT_EQ(st->curRow, 3u);
    EXPECT_EQ(BlockBytes(st->rowSnap[0]), s.KeptRow(2));
    SavePoint first = s.host.TakeSavePoint();

    s.ReadRows(4);  // rows 3-6
    EXPECT_EQ(st->readCalls, 2u);
    EXPECT_EQ(st->curRow, 7u);
    EXPECT_EQ(BlockBytes(st->rowSnap[1]), s.KeptRow(6));
    ASSERT_EQ(s.host.out.rows.size(), 7u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out));

    s.host.RestoreSavePoint(first);
    s.ReadRows(5);  // rows 3-7 again
    ASSERT_EQ(s.host.out.rows.size(), 12u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.host.out.rows[7 + i], s.host.out.rows[3 + i]);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 3, 7, 5));
    EXPECT_EQ(BlockBytes(st->rowSnap[1]), s.KeptRow(7));  // rewritten for the new end
    EXPECT_EQ(st->readCalls, 2u);
}

TEST(Snapshots, SixteenBitRgbaSlotsHoldTheWholeRow) {
    Session s(RandomImage({2, 6, 16, 6, false}, 5));
    ASSERT_EQ(s.section, 0);
    s.ReadRows(2);
    EXPECT_EQ(pngfilter::BlockSize(s.state()->rowSnap[0]), 17u);
    EXPECT_EQ(BlockBytes(s.state()->rowSnap[0]), s.KeptRow(1));
    SavePoint first = s.host.TakeSavePoint();
    s.host.out.breaks.rowsPerCall = 0;
    s.host.ReadToEnd();
    ASSERT_EQ(s.host.out.rows.size(), 6u);

    s.host.RestoreSavePoint(first);
    s.host.ReadToEnd();
    ASSERT_EQ(s.host.out.rows.size(), 10u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 2, 6, 4));
}

// A call that reaches the end of the image takes no snapshot, so a save
// point taken at the end of the same call on an earlier path stays good.
TEST(Snapshots, ACallThatReachesTheEndKeepsTheSlots) {
    Session s(RandomImage({4, 10, 8, 0, false}, 16));
    ASSERT_EQ(s.section, 0);
    s.ReadRows(3);
    SavePoint first = s.host.TakeSavePoint();
    s.ReadRows(3);
    SavePoint second = s.host.TakeSavePoint();  // curRow 6, slot 1 holds row 5
    s.host.RestoreSavePoint(first);
    s.ReadRows(0);  // rows 3-9, to the end, in a call that began with readCalls 1
    EXPECT_EQ(BlockBytes(s.state()->rowSnap[1]), s.KeptRow(5));
    size_t before = s.host.out.rows.size();
    s.host.RestoreSavePoint(second);
    s.ReadRows(0);
    EXPECT_EQ(s.host.out.rows.size(), before + 4);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 6, before, 4));
}

// Save point A ends call 1 (row 3), B call 2 (row 7). A set back and call 2
// read again to row 5 rewrites slot 1 for row 5; B set back then finds in
// slot 1 the previous rows of another row: its rows are refused with status
// 2, never delivered wrong. The slot serves its own end, C.
TEST(Snapshots, AReturnToASlotRewrittenForAnotherRowIsRefused) {
    const ref::Format formats[] = {
        {6, 12, 8, 0, false},   // the delivered block becomes the previous row
        {3, 12, 16, 6, false},  // the previous row is a copy
        {6, 12, 8, 2, true},    // one previous row per pass
    };
    for (const ref::Format &format : formats) {
        SCOPED_TRACE(ref::Describe(format));
        Session s(RandomImage(format, 17));
        ASSERT_EQ(s.section, 0);
        s.ReadRows(3);
        const SavePoint a = s.host.TakeSavePoint();
        s.ReadRows(4);
        const SavePoint b = s.host.TakeSavePoint();
        ASSERT_EQ(b.curRow, 7u);
        ASSERT_EQ(b.readCalls, 2u);
        s.host.RestoreSavePoint(a);
        s.ReadRows(2);
        const SavePoint c = s.host.TakeSavePoint();
        ASSERT_EQ(c.curRow, 5u);
        ASSERT_EQ(s.host.out.rows.size(), 9u);
        EXPECT_TRUE(RowsMatch(s.expected, format, s.host.out, 0, 0, 7));
        EXPECT_TRUE(RowsMatch(s.expected, format, s.host.out, 3, 7, 2));

        s.host.RestoreSavePoint(b);
        s.ReadRows(3);
        EXPECT_EQ(s.host.out.rows.size(), 9u) << "rows delivered from a slot of another row";
        EXPECT_EQ(s.host.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});

        s.host.RestoreSavePoint(c);
        s.ReadRows(0);
        EXPECT_EQ(s.host.out.rows.size(), 16u);
        EXPECT_TRUE(RowsMatch(s.expected, format, s.host.out, 5, 9, 7));
    }
}

TEST(Snapshots, InterlacedCallsKeepOneSlotPerPassEvenWhenEmpty) {
    // 2 x 5: the passes at indices 1 (width <= 4) and 3 (width <= 2) are empty.
    Session s(RandomImage({2, 5, 8, 0, true}, 6));
    ASSERT_EQ(s.section, 0);
    for (uint32_t call = 0; call < 2; ++call) {
        s.ReadRows(2);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(testing::Message() << "call " << call << ", pass index " << i);
            pngfilter::BlockHandle slot = s.state()->passSnap[i][call];
            ASSERT_NE(slot, 0u);
            EXPECT_EQ(pngfilter::BlockSize(slot), s.state()->passBytes[i] + 1u);
            EXPECT_EQ(BlockBytes(slot), BlockBytes(s.state()->passPrev[i]));
            EXPECT_EQ(s.state()->rowSnap[call], 0u);
        }
    }
    EXPECT_EQ(s.state()->passBytes[1], 0u);
    EXPECT_EQ(s.state()->passBytes[3], 0u);
}

TEST(Snapshots, ACallEndedOnAFailedRowIsResumedByTheNext) {
    for (bool interlaced : {false, true}) {
        for (PixelFormat p : {PixelFormat{8, 0}, PixelFormat{8, 6}}) {
            SCOPED_TRACE(testing::Message() << FormatName(p) << " interlaced " << interlaced);
            ref::Format format{5, 8, p.bitDepth, p.colorType, interlaced};
            Session s(RandomImage(format, 7));
            ASSERT_EQ(s.section, 0);
            // Image row 3: row 3 of a plain image, pass index 6 row 1 interlaced.
            uint64_t at = interlaced ? ref::PassRowPosition(format, 6, 1)
                                     : ref::PassRowPosition(format, 0, 3);
            s.host.decoded()->FailReadAt(uint32_t(at), -1, 1);
            s.ReadRows(0);  // ends on the failed row's status 2
            EXPECT_EQ(s.host.out.rows.size(), 3u);
            EXPECT_EQ(s.state()->curRow, 3u);
            EXPECT_EQ(s.state()->readCalls, 1u);
            if (!interlaced) {
                EXPECT_EQ(BlockBytes(s.state()->rowSnap[0]), s.KeptRow(2));
            }
            s.ReadRows(0);
            EXPECT_TRUE(DeliveredWhole(s.image, s.host.out));
        }
    }
}

TEST(ReadCallLimit, TwoHundredFiftySixCallsAlongOnePath) {
    Session s(RandomImage({3, 300, 8, 0, false}, 8));
    ASSERT_EQ(s.section, 0);
    SavePoint at100{};
    for (uint32_t call = 0; call < 256; ++call) {
        if (call == 100) at100 = s.host.TakeSavePoint();
        s.ReadRows(1);
    }
    ASSERT_EQ(s.host.out.rows.size(), 256u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 0, 0, 256));
    EXPECT_EQ(s.state()->readCalls, 256u);
    ExpectRefused(s.host, "call 257");

    EXPECT_EQ(at100.readCalls, 100u);
    EXPECT_EQ(at100.curRow, 100u);
    s.host.RestoreSavePoint(at100);
    for (uint32_t call = 0; call < 156; ++call) s.ReadRows(1);
    ASSERT_EQ(s.host.out.rows.size(), 256u + 156u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 100, 256, 156));
    ExpectRefused(s.host, "call 157 after the return");
}

// ---------------------------------------------------------------- save points

// A save point that points at rows never read: the previous-row blocks
// were never written, and are zero.
TEST(UncheckedSavePoints, PastRowsNeverReadUnfilterAgainstZeros) {
    struct Case {
        ref::Format format;
        uint32_t curRow;
        int pass;          // pass index of the row read
        uint32_t passRow;  // its row within the pass
    };
    const Case cases[] = {
        // Filter types: row y of a plain image has y % 5, pass row r of
        // pass index p (p * 7 + r) % 5.
        {{6, 8, 8, 0, false}, 7, 0, 7},   // hand-over class, Up
        {{6, 8, 8, 0, false}, 3, 0, 3},   // Average
        {{3, 8, 16, 6, false}, 4, 0, 4},  // copy class, Paeth
        {{7, 9, 8, 2, true}, 1, 6, 2},    // pass index 6 row 2 (Paeth) as image row 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ref::Describe(c.format));
        ref::RawImage image = RandomImage(c.format, 12);
        FakeHost host(PngOf(image));
        ASSERT_EQ(host.Open(), 0);
        // Leave dirty memory of the block sizes behind, so that blocks that
        // are not zero-filled would show.
        std::vector<void *> dirty;
        for (size_t size = 1; size < 80; ++size) {
            for (int k = 0; k < 4; ++k) {
                dirty.push_back(std::malloc(size));
                std::memset(dirty.back(), 0xA5, size);
            }
        }
        for (void *p : dirty) std::free(p);
        ASSERT_EQ(host.Section(), 0);

        SavePoint save{};
        save.curRow = c.curRow;
        save.passRow[c.pass] = c.passRow;
        VwSetData(&save, host.proc);
        host.out.breaks.rowsPerCall = 1;
        host.Read();
        ASSERT_EQ(host.out.rows.size(), 1u);

        // The pass row as filtered in the decoded stream, unfiltered against zeros.
        const ref::Format &f = c.format;
        uint32_t bpp = ref::BitsPerPixel(f);
        uint64_t length = f.interlaced ? ref::RowBytes(ref::PassWidth(c.pass, f.width), bpp)
                                       : ref::RowBytes(f.width, bpp);
        const std::vector<uint8_t> &data = host.decoded()->bytes;
        uint64_t at = ref::PassRowPosition(f, c.pass, c.passRow);
        std::vector<uint8_t> filtered(data.begin() + at + 1, data.begin() + at + 1 + length);
        std::vector<uint8_t> zeros(length, 0);
        std::vector<uint8_t> row =
            ref::Unfilter(data[at], filtered, zeros, ref::FilterDistance(bpp));
        std::string why;
        EXPECT_TRUE(
            ref::SameDeliveredRow(ref::ConvertRow(row, f), RecordedRow(host.out, 0), f, &why))
            << why;
    }
}

// Save points are not checked: made-up ones must still keep every access
// inside the blocks (the sanitizer builds catch any that does not).
TEST(UncheckedSavePoints, MadeUpOnesStayInsideTheBlocks) {
    const ref::Format formats[] = {
        {9, 9, 8, 0, false}, {5, 7, 16, 6, false}, {13, 11, 2, 3, true},
        {6, 6, 16, 2, true}, {17, 3, 1, 0, true},  {4, 20, 4, 0, true},
    };
    std::mt19937 random(2024);
    for (const ref::Format &format : formats) {
        SCOPED_TRACE(ref::Describe(format));
        ref::RawImage image = RandomImage(format, 13, 45455);
        uint64_t blocksBefore = pngfilter::LiveBlockCount();
        {
            FakeHost host(PngOf(image));
            ASSERT_EQ(host.Open(), 0);
            ASSERT_EQ(host.Section(), 0);
            host.out.breaks.custom = [](uint32_t, uint32_t turn) -> int16_t {
                return turn >= 4 ? 1 : 0;
            };
            for (int round = 0; round < 60; ++round) {
                uint32_t words[10];
                for (uint32_t &w : words) {
                    w = random();
                    // Half the rounds use values near the image, so that
                    // rows are actually read.
                    if (round % 2 == 1) w %= (format.height + 4);
                }
                if (round % 2 == 1) words[9] = random() % 260;
                VwSetData(words, host.proc);
                VwStreamSeek(host.file.stream(), host.proc);
                EXPECT_EQ(host.Read(), 0);
                if (round % 10 == 9) host.TakeSavePoint();
            }
        }
        EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
    }
}

// A snapshot slot that cannot be allocated: the call's rows are delivered,
// reading straight on still works, a return to that call's end is refused.
TEST(SnapshotAllocationFails, ReturnToThatCallIsRefused) {
    ref::RawImage image = RandomImage({4, 8, 8, 0, false}, 14);
    uint64_t allocationsInCall;
    {
        Session dry(image);
        ASSERT_EQ(dry.section, 0);
        AllocationFailure none(0);
        dry.ReadRows(2);
        allocationsInCall = pngfilter::AllocationsMade();
    }
    ASSERT_GT(allocationsInCall, 0u);

    Session s(image);
    ASSERT_EQ(s.section, 0);
    {
        AllocationFailure fail(allocationsInCall);  // the slot is taken last
        s.ReadRows(2);
    }
    EXPECT_EQ(s.state()->rowSnap[0], 0u);
    SavePoint first = s.host.TakeSavePoint();
    s.ReadRows(2);
    SavePoint second = s.host.TakeSavePoint();
    ASSERT_EQ(s.host.out.rows.size(), 4u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out));

    s.host.RestoreSavePoint(second);  // its slot exists
    s.ReadRows(0);
    ASSERT_EQ(s.host.out.rows.size(), 8u);
    EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 4, 4, 4));

    s.host.RestoreSavePoint(first);
    s.ReadRows(2);
    EXPECT_EQ(s.host.out.rows.size(), 8u);
    EXPECT_EQ(s.host.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
}

TEST(SnapshotAllocationFails, InterlacedReturnNeverDeliversAWrongRow) {
    ref::RawImage image = RandomImage({6, 9, 8, 6, true}, 15);
    uint64_t allocationsInCall;
    {
        Session dry(image);
        ASSERT_EQ(dry.section, 0);
        AllocationFailure none(0);
        dry.ReadRows(3);
        allocationsInCall = pngfilter::AllocationsMade();
    }
    // Fail each of the call's allocations in turn (the slots among them).
    for (uint64_t n = 1; n <= allocationsInCall; ++n) {
        SCOPED_TRACE(n);
        Session s(image);
        ASSERT_EQ(s.section, 0);
        {
            AllocationFailure fail(n);
            s.host.out.breaks.custom = [&](uint32_t status, uint32_t) -> int16_t {
                if (status == BREAK_STATUS_NO_ROW) return s.state()->curRow < 9 ? 0 : 1;
                return s.host.out.rowsThisCall >= 3 ? 1 : 0;
            };
            s.host.Read();
        }
        ASSERT_EQ(s.host.out.rows.size(), 3u);
        SavePoint first = s.host.TakeSavePoint();
        s.ReadRows(0);
        EXPECT_TRUE(DeliveredWhole(s.image, s.host.out));  // straight on

        s.host.RestoreSavePoint(first);
        size_t before = s.host.out.rows.size();
        s.host.out.breaks.custom = nullptr;
        s.host.out.breaks.rowsPerCall = 0;
        s.host.Read();
        size_t again = s.host.out.rows.size() - before;
        EXPECT_TRUE(RowsMatch(s.expected, s.image.format, s.host.out, 3, before, again));
    }
}

}  // namespace
}  // namespace pngtest
