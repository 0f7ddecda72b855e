// VwStreamClose releases what the stream acquired, each block once.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter_proc.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

using pngfilter::BlockHandle;
using pngfilter::LiveBlockCount;
using pngfilter::StreamState;
using pngtest::Bytes;
using pngtest::FakeHost;
using pngtest::PngBuilder;

// 8-bit grey, width x height, raw byte (r, x) = r * width + x, filter type 0.
Bytes Grey(uint32_t width, uint32_t height, uint8_t interlace = 0) {
    // Returns a whole PNG file. The interlaced branch takes its pass sizes from fixed tables and
    // not from width and height, so it may be called with interlace set for an 8 x 8 image only.
    Bytes filtered;
    if (interlace == 0) {
        Bytes raw;
        // The cast keeps the low byte, so sample values wrap around after 255 in images of more
        // than 256 pixels.
        for (uint32_t i = 0; i < width * height; ++i) raw.push_back(static_cast<uint8_t>(i));
        filtered = pngtest::FilterNone(raw, width);
    } else {
        // Adam7 passes of an 8 x 8 image: rows of 1, 1, 2, 2, 4, 4, 8 pixels; 1, 1, 1, 2,
        // 2, 4, 4 rows (all filter type 0, samples 0).
        const int pixels[7] = {1, 1, 2, 2, 4, 4, 8};
        // The tables give 15 rows with 64 samples between them, so with a filter type byte per row
        // the stream is 79 bytes long.
        const int rows[7] = {1, 1, 1, 2, 2, 4, 4};
        for (int p = 0; p < 7; ++p) {
            for (int r = 0; r < rows[p]; ++r) {
                filtered.push_back(0);
                filtered.insert(filtered.end(), pixels[p], 0x40);
            }
        }
    }
    return PngBuilder()
        .Ihdr({width, height, 8, 0, 0, 0, interlace})
        .ImageData(filtered)
        .Iend()
        .Build();
}

// Every block field of the record is null and the decoded stream is gone.
void ExpectNothingHeld(const StreamState &s) {
    // The handle and the locked address are separate fields and both must be cleared; a Section
    // after the close is tested against the null address.
    EXPECT_EQ(s.chunkBufHandle, 0u);
    EXPECT_EQ(s.chunkBuf, nullptr);
    EXPECT_EQ(s.rowBuf, 0u);
    EXPECT_EQ(s.prevRow, 0u);
    EXPECT_EQ(s.decodedStream, nullptr);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s.passBuf[i], 0u) << i;
        EXPECT_EQ(s.passPrev[i], 0u) << i;
    }
    // Snapshots are held in 256 slots for plain rows and in 256 slots for each of the seven
    // passes, so the whole table is searched for a handle left behind.
    for (int slot = 0; slot < 256; ++slot) {
        EXPECT_EQ(s.rowSnap[slot], 0u) << slot;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(s.passSnap[i][slot], 0u) << i << " " << slot;
    }
}

class StreamClose : public ::testing::Test {
protected:
    // Blocks alive with only the instance: the close must come back to this.
    void SetUp() override { instanceOnly = LiveBlockCount() + 1; }
    // The 1 added in SetUp is the block that building a FakeHost takes. SetUp runs before a test
    // builds its host, so each test must have one host alive when it compares.
    uint64_t instanceOnly = 0;
};

// The three files fail at different points of the open: at the chunk type, at the compression
// method and at the colour type. In each case the chunk buffer is the one block held, hence
// instanceOnly + 1, and a failed open still needs its close.
TEST_F(StreamClose, AfterOpenFailuresFreesOnlyTheChunkBuffer) {
    const Bytes notIhdr = PngBuilder().Chunk("IHDX", pngtest::IhdrData({})).Build();
    const Bytes compression = PngBuilder().Ihdr({1, 1, 8, 0, 1, 0, 0}).Build();
    const Bytes colourType = PngBuilder().Ihdr({1, 1, 8, 5, 0, 0, 0}).Build();
    for (const Bytes &file : {notIhdr, compression, colourType}) {
        FakeHost host(file);
        EXPECT_LT(host.Open(), 0);
        EXPECT_EQ(LiveBlockCount(), instanceOnly + 1);
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(LiveBlockCount(), instanceOnly);
        ExpectNothingHeld(*host.state());
    }
}

// The host is built before the failure is armed, so allocation 1 is the chunk buffer and not the
// instance. The failure's scope ends before the close.
TEST_F(StreamClose, AfterOpenFailedForMemoryFreesNothing) {
    FakeHost host(Grey(2, 2));
    {
        pngtest::AllocationFailure failure(1);
        ASSERT_EQ(host.Open(), PNGFILTER_RESULT_NO_MEMORY);
    }
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
}

// A close must cope with a record that no open has filled, and with null for the instance, and
// return 0 for both.
TEST_F(StreamClose, BeforeAnyOpenAndWithoutInstanceDoesNothing) {
    FakeHost host;
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
    EXPECT_EQ(VwStreamClose(nullptr, nullptr), 0);
}

// Without an IDAT chunk there is no decoded stream to close, but the walk has allocated the row
// blocks, and these must go too.
TEST_F(StreamClose, AfterAWalkThatEndedAtIendFreesBufferAndRowBlocks) {
    FakeHost host(PngBuilder().Ihdr({5, 5, 8, 0}).Iend().Build());
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(host.state()->decodedStream, nullptr);
    EXPECT_NE(host.state()->rowBuf, 0u);
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
    ExpectNothingHeld(*host.state());
}

TEST_F(StreamClose, AfterReadsFreesEverySnapshotAndClosesTheDecodedStreamOnce) {
    for (uint8_t interlace : {0, 1}) {
        FakeHost host(Grey(8, 8, interlace));
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        // One row per call makes three Read calls reach snapshot slot 2. For the interlaced image
        // that slot is filled in each of the seven passes, so the close has many handles to find.
        host.out.breaks.rowsPerCall = 1;
        for (int call = 0; call < 3; ++call) host.Read();
        if (interlace == 0) {
            EXPECT_NE(host.state()->rowSnap[2], 0u);
        } else {
            for (int i = 0; i < 7; ++i) EXPECT_NE(host.state()->passSnap[i][2], 0u) << i;
        }
        // Fetched before the close, which clears the stream's field in the record; the fake is
        // still asked for its count afterwards.
        pngtest::DecodedStream *decoded = host.decoded();
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(decoded->closes(), 1u);
        EXPECT_EQ(LiveBlockCount(), instanceOnly);
        ExpectNothingHeld(*host.state());
        EXPECT_EQ(host.file.closes(), 0u);  // the file stream is the host's

        // A second close calls nothing and frees nothing.
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(decoded->closes(), 1u);
        EXPECT_EQ(LiveBlockCount(), instanceOnly);
    }
}

TEST_F(StreamClose, BlockSharedByCurrentAndPreviousRowIsFreedOnce) {
    FakeHost host(Grey(8, 8));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    // The state of a hand-over in progress: both fields hold the current row's block.
    StreamState *s = host.state();
    // The old prevRow block is freed by hand before its handle is overwritten. Otherwise nothing
    // would refer to it any more and the live count could not return to instanceOnly.
    pngfilter::FreeBlock(s->prevRow);
    s->prevRow = s->rowBuf;
    EXPECT_EQ(host.Close(), 0);  // a second free would stop a checked build
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
    EXPECT_EQ(s->rowBuf, 0u);
    EXPECT_EQ(s->prevRow, 0u);
}

TEST_F(StreamClose, PassBlockSharedByCurrentAndPreviousPassRowIsFreedOnce) {
    FakeHost host(Grey(8, 8, 1));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    StreamState *s = host.state();
    // Sharing is set up in the first, a middle and the last pass, while the other four keep
    // separate blocks, so one close has to deal with both kinds.
    for (int i : {0, 3, 6}) {
        pngfilter::FreeBlock(s->passPrev[i]);
        s->passPrev[i] = s->passBuf[i];
    }
    EXPECT_EQ(host.Close(), 0);
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s->passBuf[i], 0u);
        EXPECT_EQ(s->passPrev[i], 0u);
    }
}

// The close clears the handles in the record but must not touch the data the host saves. Reading
// stopped after 3 of 10 rows, and curRow must still say 3 when the data is fetched after the
// close.
TEST_F(StreamClose, LeavesTheSavePointAsItWas) {
    FakeHost host(Grey(4, 10));
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    host.out.breaks.rowsPerCall = 3;
    host.Read();
    const SavePoint before = host.TakeSavePoint();
    host.Close();
    SavePoint after;
    VwGetData(&after, host.proc);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(after.curRow, 3u);
}

TEST_F(StreamClose, SectionAfterCloseIsRefusedWithoutReading) {
    FakeHost host(Grey(2, 2));
    ASSERT_EQ(host.Open(), 0);
    host.Close();
    EXPECT_EQ(host.state()->chunkBuf, nullptr);
    // Counted after the close, so a difference can come from Section alone.
    const uint32_t reads = host.file.reads();
    host.out.Clear();
    // The close has left chunkBuf null, and Section must answer with an error before it reads the
    // file, calls the output or allocates a block.
    EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(host.file.reads(), reads);
    EXPECT_TRUE(host.out.calls.empty());
    EXPECT_EQ(LiveBlockCount(), instanceOnly);
}

}  // namespace
