// Row geometry: row and pass sizes, pass positions in the decoded stream,
// filter distance and row blocks, checked against the design's worked
// examples and against the PNG standard's Adam7 table.
#include "decode/row_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/memory_blocks.h"
#include "png/stream_state.h"
#include "support/fake_host.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace {

namespace ref = pngtest::reference;
using pngfilter::BlockHandle;
using pngfilter::StreamState;

// A zeroed stream state with the IHDR fields set, whose row blocks are
// freed when it goes.
class Geometry {
public:
    // The value-initialising make_unique matters to the later tests: a handle that Prepare leaves
    // alone reads as 0, which is how they tell that no block was made for it.
    Geometry(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
             uint8_t interlace)
        : state_(std::make_unique<StreamState>()) {
        state_->width = width;
        state_->height = height;
        state_->bitDepth = bitDepth;
        state_->colorType = colorType;
        state_->interlace = interlace;
    }
    // Runs the same way after a full, a partial or no Prepare, so FreeBlock is also handed handles
    // that are still 0: a plain image leaves the pass handles at 0. The out-of-memory test counts
    // live blocks after this destructor has run.
    ~Geometry() {
        pngfilter::FreeBlock(state_->rowBuf);
        pngfilter::FreeBlock(state_->prevRow);
        for (int i = 0; i < pngfilter::kPassCount; ++i) {
            pngfilter::FreeBlock(state_->passBuf[i]);
            pngfilter::FreeBlock(state_->passPrev[i]);
        }
    }
    int16_t Prepare() { return pngfilter::PrepareRowGeometry(state_.get()); }
    // Gives g->field access to the record; written out as g.operator->() it hands the raw pointer
    // to functions that take a StreamState.
    StreamState *operator->() { return state_.get(); }

private:
    std::unique_ptr<StreamState> state_;
};

// Copies the record's plain array into a std::array, so that one EXPECT_EQ compares the seven
// entries together and prints them on a mismatch.
std::array<uint32_t, 7> PassBytes(Geometry &g) {
    std::array<uint32_t, 7> bytes;
    std::copy(std::begin(g->passBytes), std::end(g->passBytes), bytes.begin());
    return bytes;
}

std::array<uint32_t, 7> PassStart(Geometry &g) {
    std::array<uint32_t, 7> start;
    std::copy(std::begin(g->passStart), std::end(g->passStart), start.begin());
    return start;
}

bool AllZero(BlockHandle block) {
    // The lock object lives until the function returns, so the pointer from data() is used only
    // while it exists.
    pngfilter::LockedBlock locked(block);
    // The size comes from the block and not from the row width, so the extra byte beyond the row's
    // own bytes is checked as well.
    uint64_t size = pngfilter::BlockSize(block);
    for (uint64_t i = 0; i < size; ++i) {
        if (locked.data()[i] != 0) return false;
    }
    return true;
}

// Leaves freed, dirty memory of about these sizes behind, so that a block
// that is not zero-filled is unlikely to come out zero by chance.
void DirtyTheHeap(std::initializer_list<size_t> sizes) {
    // The blocks are kept until the end so that each malloc has to return different memory.
    // Freeing inside the loop could hand the same piece out again and dirty far less of the heap.
    std::vector<void *> blocks;
    for (int round = 0; round < 8; ++round) {
        for (size_t size : sizes) {
            void *p = std::malloc(size);
            std::memset(p, 0xA5, size);
            blocks.push_back(p);
        }
    }
    for (void *p : blocks) std::free(p);
}

// Expected results for one interlaced image. passStart counts bytes of the decoded stream, in
// which each row takes its passBytes plus one filter type byte.
struct DesignExample {
    const char *name;
    uint32_t width, height;
    uint8_t bitDepth, colorType;
    uint32_t rowBytes, pixelBytes;
    std::array<uint32_t, 7> passBytes, passStart;
};

TEST(RowGeometry, InterlacedExamplesOfTheDesign) {
    // In the 8x8 RGB case passes 0 and 1 have one row of 3 + 1 bytes, giving starts 0, 4 and 8;
    // pass 2 adds one row of 7 (15), pass 3 two of 7 (29), pass 4 two of 13 (55) and pass 5 four
    // of 13 (107). A pass without pixels has 0 row bytes and adds nothing, so the next pass starts
    // at the same position, as with the repeated 2 in the 1x1 case.
    const DesignExample examples[] = {
        {"8x8 RGB 8", 8, 8, 8, 2, 24, 3, {3, 3, 6, 6, 12, 12, 24}, {0, 4, 8, 15, 29, 55, 107}},
        {"1x1 grey 8", 1, 1, 8, 0, 1, 1, {1, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2, 2, 2, 2}},
        {"5x3 grey 1", 5, 3, 1, 0, 1, 1, {1, 1, 0, 1, 1, 1, 1}, {0, 2, 4, 4, 6, 8, 12}},
        {"3x2 RGBA 16", 3, 2, 16, 6, 24, 8, {8, 0, 0, 8, 0, 8, 24}, {0, 9, 9, 9, 18, 18, 27}},
    };
    for (const DesignExample &e : examples) {
        SCOPED_TRACE(e.name);
        Geometry g(e.width, e.height, e.bitDepth, e.colorType, 1);
        ASSERT_EQ(g.Prepare(), 0);
        EXPECT_EQ(g->rowBytes, e.rowBytes);
        EXPECT_EQ(g->pixelBytes, e.pixelBytes);
        EXPECT_EQ(PassBytes(g), e.passBytes);
        EXPECT_EQ(PassStart(g), e.passStart);
        EXPECT_EQ(g->curRow, 0u);
        for (int i = 0; i < 7; ++i) {
            // An empty pass still gets a block, of 0 + 1 = 1 byte, so for an interlaced image no
            // pass handle is 0.
            EXPECT_EQ(pngfilter::BlockSize(g->passBuf[i]), e.passBytes[i] + 1u) << "pass " << i;
            EXPECT_EQ(pngfilter::BlockSize(g->passPrev[i]), e.passBytes[i] + 1u) << "pass " << i;
        }
    }
    Geometry rgb(8, 8, 8, 2, 1);
    // The last pass starts at 107 and has four rows of 24 + 1 bytes, so the stream is 107 + 100 =
    // 207 bytes long.
    ASSERT_EQ(rgb.Prepare(), 0);
    EXPECT_EQ(pngfilter::DecodedStreamBytes(rgb.operator->()), 207u);
}

TEST(RowGeometry, AnyNonZeroInterlaceValueMeansAdam7) {
    // Opening a stream stores the interlace byte without checking it, so values other than 0 and 1
    // can get this far. They must give the same sizes and positions as 1.
    for (int interlace : {2, 255}) {
        Geometry g(8, 8, 8, 2, uint8_t(interlace));
        ASSERT_EQ(g.Prepare(), 0);
        EXPECT_EQ(PassBytes(g), (std::array<uint32_t, 7>{3, 3, 6, 6, 12, 12, 24}));
        EXPECT_EQ(PassStart(g), (std::array<uint32_t, 7>{0, 4, 8, 15, 29, 55, 107}));
        EXPECT_NE(g->passBuf[6], 0u);
    }
}

TEST(RowGeometry, PassesMatchTheAdam7TableForSmallImages) {
    // One format for each of 1, 2, 4, 24 and 64 bits per pixel. Sizes up to 17 go through every
    // remainder of the 8x8 Adam7 pattern and one pixel into a third repeat.
    const std::array<std::pair<uint8_t, uint8_t>, 5> formats = {
        {{1, 0}, {2, 3}, {4, 0}, {8, 2}, {16, 6}}};
    for (auto [depth, type] : formats) {
        for (uint32_t width = 1; width <= 17; ++width) {
            for (uint32_t height = 1; height <= 17; ++height) {
                ref::Format format{width, height, depth, type, true};
                SCOPED_TRACE(ref::Describe(format));
                Geometry g(width, height, depth, type, 1);
                ASSERT_EQ(g.Prepare(), 0);
                uint32_t bpp = ref::BitsPerPixel(format);
                for (int p = 0; p < 7; ++p) {
                    // A pass is empty when either dimension is 0. In a 5x3 image pass index 2
                    // would be two pixels wide, but its first row is y = 4, so its row bytes must
                    // be 0 too.
                    bool empty = ref::PassWidth(p, width) == 0 || ref::PassHeight(p, height) == 0;
                    uint64_t bytes = empty ? 0 : ref::RowBytes(ref::PassWidth(p, width), bpp);
                    EXPECT_EQ(g->passBytes[p], bytes) << "pass index " << p;
                    EXPECT_EQ(g->passStart[p], ref::PassRowPosition(format, p, 0))
                        << "pass index " << p;
                }
                // Just the length of the encoded rows is compared. It checks the total
                // independently of passStart, including the rows of the last pass, which no later
                // start position covers.
                EXPECT_EQ(pngfilter::DecodedStreamBytes(g.operator->()),
                          ref::EncodeImageData(ref::RandomRows(format, 1), format).size());
            }
        }
    }
}

// pixelBytes is the distance the PNG filters look back to the left: the bits per pixel in whole
// bytes, and 1 for formats below 8 bits.
struct PixelFormat {
    uint8_t bitDepth, colorType;
    uint32_t bitsPerPixel, pixelBytes;
};

TEST(RowGeometry, RowBytesAndFilterDistanceOfEveryPixelFormat) {
    const PixelFormat formats[] = {
        {1, 0, 1, 1},  {2, 0, 2, 1},   {4, 0, 4, 1},   {8, 0, 8, 1},  {16, 0, 16, 2},
        {8, 2, 24, 3}, {16, 2, 48, 6}, {1, 3, 1, 1},   {2, 3, 2, 1},  {4, 3, 4, 1},
        {8, 3, 8, 1},  {8, 4, 16, 2},  {16, 4, 32, 4}, {8, 6, 32, 4}, {16, 6, 64, 8},
    };
    for (const PixelFormat &f : formats) {
        // The widths bring out the rounding to whole bytes: at 4 bits per pixel, 1 pixel takes 1
        // byte, 3 pixels take 12 bits and so 2 bytes, and 10 pixels take 5 bytes exactly.
        for (uint32_t width : {1u, 3u, 10u}) {
            SCOPED_TRACE(testing::Message() << "depth " << int(f.bitDepth) << " type "
                                            << int(f.colorType) << " width " << width);
            Geometry g(width, 4, f.bitDepth, f.colorType, 0);
            ASSERT_EQ(g.Prepare(), 0);
            uint32_t rowBytes = (width * f.bitsPerPixel + 7) / 8;
            EXPECT_EQ(pngfilter::BitsPerPixel(g.operator->()), f.bitsPerPixel);
            EXPECT_EQ(g->pixelBytes, f.pixelBytes);
            EXPECT_EQ(g->rowBytes, rowBytes);
            // A plain image is described as one pass in entry 0, which starts at 0 and has the
            // full row size.
            EXPECT_EQ(g->passBytes[0], rowBytes);
            EXPECT_EQ(g->passStart[0], 0u);
            // Blocks of 2-bit images have room to widen the row in place.
            uint64_t block = (f.bitDepth == 2 ? 2 * rowBytes : rowBytes) + 1;
            EXPECT_EQ(pngfilter::BlockSize(g->rowBuf), block);
            EXPECT_EQ(pngfilter::BlockSize(g->prevRow), block);
            // Plain images use rowBuf and prevRow alone, so the pass handles must still be 0.
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(g->passBuf[i], 0u);
                EXPECT_EQ(g->passPrev[i], 0u);
            }
        }
    }
}

// Ten 2-bit pixels are 20 bits, so 3 bytes; widened to 4 bits they need 5, and the block has 2 * 3
// + 1 = 7. Ten 4-bit pixels take 5 bytes and are not widened, so that block is 5 + 1 = 6.
TEST(RowGeometry, TenPixelPaletteBlocks) {
    Geometry twoBit(10, 1, 2, 3, 0);
    ASSERT_EQ(twoBit.Prepare(), 0);
    EXPECT_EQ(twoBit->rowBytes, 3u);
    EXPECT_EQ(pngfilter::BlockSize(twoBit->rowBuf), 7u);
    EXPECT_EQ(pngfilter::BlockSize(twoBit->prevRow), 7u);

    Geometry fourBit(10, 1, 4, 3, 0);
    ASSERT_EQ(fourBit.Prepare(), 0);
    EXPECT_EQ(pngfilter::BlockSize(fourBit->rowBuf), 6u);
    EXPECT_EQ(pngfilter::BlockSize(fourBit->prevRow), 6u);
}

// The PNG filters treat the row above the first one as zeros. Stale bytes in a previous-row block
// would therefore spoil the first row of the image, or of a pass. The sizes 25, 7, 13 and 49 are
// the block sizes these two images ask for.
TEST(RowGeometry, PreviousRowBlocksStartZeroFilled) {
    DirtyTheHeap({25, 4, 7, 13, 49});
    Geometry plain(24, 5, 8, 0, 0);
    ASSERT_EQ(plain.Prepare(), 0);
    EXPECT_TRUE(AllZero(plain->prevRow));

    // Dirtied again because the first image has already drawn on the freed memory and still holds
    // its blocks.
    DirtyTheHeap({25, 4, 7, 13, 49});
    Geometry interlaced(16, 16, 8, 2, 1);
    ASSERT_EQ(interlaced.Prepare(), 0);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(AllZero(interlaced->passPrev[i])) << "pass " << i;
}

TEST(RowGeometry, EveryFailedBlockAllocationReportsOutOfMemory) {
    for (uint8_t interlace : {0, 1}) {
        uint64_t allocations;
        {
            // A dry run in which nothing is made to fail; it finds how many allocations Prepare
            // makes, so that the loop below can fail them one after the other.
            pngfilter::FailAllocationNumber(0);
            Geometry g(9, 9, 8, 0, interlace);
            ASSERT_EQ(g.Prepare(), 0);
            allocations = pngfilter::AllocationsMade();
        }
        // Read after the dry run's Geometry has gone, so its blocks are not part of the baseline.
        uint64_t liveBefore = pngfilter::LiveBlockCount();
        for (uint64_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(testing::Message() << "interlace " << int(interlace) << " failing " << n);
            {
                Geometry g(9, 9, 8, 0, interlace);
                pngfilter::FailAllocationNumber(n);
                EXPECT_EQ(g.Prepare(), PNGFILTER_RESULT_NO_MEMORY);
                // Switched off before the scope ends, so that the armed failure cannot hit a later
                // allocation.
                pngfilter::FailAllocationNumber(0);
            }
            // Blocks obtained before the failing one must still be reachable from the record or
            // already freed. If Prepare dropped a handle, the destructor could not free it and the
            // count would stay higher.
            EXPECT_EQ(pngfilter::LiveBlockCount(), liveBefore);
        }
    }
}

// The file has no IDAT chunk, so there is no compressed data and no decoded stream, yet Section
// succeeds and must leave the row blocks ready. Five RGB pixels make 15 row bytes and 16-byte
// blocks. An interlaced image gets these full-width blocks as well as its pass blocks.
TEST(RowGeometry, WalkEndingAtIendStillGetsItsBlocks) {
    for (uint8_t interlace : {0, 1}) {
        SCOPED_TRACE(int(interlace));
        pngtest::FakeHost host(pngtest::PngBuilder()
                                   .Ihdr({.width = 5,
                                          .height = 3,
                                          .bitDepth = 8,
                                          .colorType = 2,
                                          .interlace = interlace})
                                   .Iend()
                                   .Build());
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        StreamState *s = host.state();
        EXPECT_EQ(s->idatPos, 0u);
        EXPECT_EQ(s->decodedStream, nullptr);
        EXPECT_EQ(s->rowBytes, 15u);
        EXPECT_EQ(s->curRow, 0u);
        EXPECT_EQ(pngfilter::BlockSize(s->rowBuf), 16u);
        EXPECT_EQ(pngfilter::BlockSize(s->prevRow), 16u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(s->passBuf[i] != 0, interlace != 0) << i;
    }
}

}  // namespace
