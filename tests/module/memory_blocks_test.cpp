// The block layer every buffer of the filter comes from.
#include "platform/memory_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/fake_host.h"

namespace pngfilter {
namespace {

// Holds for fixed blocks as well as movable ones: a handle must go through LockBlock and cannot be
// cast to a pointer.
TEST(MemoryBlocks, HandleIsNotTheBlockAddress) {
    for (uint32_t flags : {uint32_t{kBlockFixed}, uint32_t{kBlockMovable}}) {
        const BlockHandle handle = AllocBlock(flags, 32);
        ASSERT_NE(handle, 0u);
        void *data = LockBlock(handle);
        ASSERT_NE(data, nullptr);
        EXPECT_NE(handle, reinterpret_cast<uintptr_t>(data));
        UnlockBlock(handle);
        FreeBlock(handle);
    }
}

// The size comes back exactly as requested, 300, with no rounding visible to the caller.
TEST(MemoryBlocks, ZeroFillAndSize) {
    const BlockHandle handle = AllocBlock(kBlockMovable | kBlockZeroFill, 300);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(BlockSize(handle), 300u);
    const auto *data = static_cast<const uint8_t *>(LockBlock(handle));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(data[i], 0) << i;
    UnlockBlock(handle);
    FreeBlock(handle);
}

// 0 is also what AllocBlock returns on failure, so cleanup code can pass a failed handle on
// without a check.
TEST(MemoryBlocks, NullHandleIsIgnored) {
    EXPECT_EQ(LockBlock(0), nullptr);
    EXPECT_FALSE(UnlockBlock(0));
    EXPECT_EQ(FreeBlock(0), 0u);
    EXPECT_EQ(BlockSize(0), 0u);
    SetBlockTag(0, 7);
    EXPECT_EQ(BlockTag(0), 0u);
}

// Locks are counted. Two locks and one unlock leave 1, the next lock makes 2, and two unlocks go
// to 1 (true) and 0 (false). The address holds as long as the count stays above 0.
TEST(MemoryBlocks, UnlockReportsWhetherLocksRemain) {
    const BlockHandle handle = AllocBlock(kBlockMovable, 8);
    uint8_t *first = static_cast<uint8_t *>(LockBlock(handle));
    uint8_t *second = static_cast<uint8_t *>(LockBlock(handle));
    EXPECT_EQ(first, second);  // a locked block stays where it is
    EXPECT_TRUE(UnlockBlock(handle));
    EXPECT_EQ(LockBlock(handle), first);
    EXPECT_TRUE(UnlockBlock(handle));
    EXPECT_FALSE(UnlockBlock(handle));
    FreeBlock(handle);
}

TEST(MemoryBlocks, MovableBlockKeepsItsBytesAcrossUnlocks) {
    const BlockHandle handle = AllocBlock(kBlockMovable, 64);
    EXPECT_EQ(BlockTag(handle), 0u);
    uint8_t *before = static_cast<uint8_t *>(LockBlock(handle));
    for (int i = 0; i < 64; ++i) before[i] = static_cast<uint8_t>(i * 3);
    SetBlockTag(handle, 0xFFFFFFFF);  // the tag, beside the bytes, moves with them
    UnlockBlock(handle);
    // The tag is read here with no lock held; only access to the bytes needs one.
    EXPECT_EQ(BlockTag(handle), 0xFFFFFFFFu);
    // From the last unlock on, the old address may be compared but not read through, because a
    // movable block can have gone elsewhere.
    const uint8_t *after = static_cast<const uint8_t *>(LockBlock(handle));
#ifdef PNGFILTER_CHECKED_BLOCKS
    // Checked builds move the block on its last unlock, so that an address kept
    // beyond the lock points elsewhere.
    EXPECT_NE(after, before);
#endif
    for (int i = 0; i < 64; ++i) ASSERT_EQ(after[i], static_cast<uint8_t>(i * 3)) << i;
    UnlockBlock(handle);
    FreeBlock(handle);
}

// Unlike a movable block, a fixed one keeps its address with no lock held. This test stands
// outside the checked-build condition, so it applies there too.
TEST(MemoryBlocks, FixedBlockNeverMoves) {
    const BlockHandle handle = AllocBlock(kBlockFixed, 16);
    void *before = LockBlock(handle);
    UnlockBlock(handle);
    EXPECT_EQ(LockBlock(handle), before);
    UnlockBlock(handle);
    FreeBlock(handle);
}

// A failed request returns 0 and must not be counted as a live block.
TEST(MemoryBlocks, SizeThatCannotBeHadFails) {
    const uint64_t liveBefore = LiveBlockCount();
    EXPECT_EQ(AllocBlock(kBlockMovable, UINT64_MAX), 0u);
    EXPECT_EQ(LiveBlockCount(), liveBefore);
}

TEST(MemoryBlocks, CountersFollowAllocationsAndFrees) {
    const uint64_t count = LiveBlockCount();
    const uint64_t bytes = LiveBlockBytes();
    // Without the reset, a higher peak from earlier work on this thread could hide the value
    // expected below. The other counters are compared with their starting values for the same
    // reason.
    ResetPeakBlockBytes();
    const BlockHandle a = AllocBlock(kBlockMovable, 100);
    const BlockHandle b = AllocBlock(kBlockMovable, 50);
    EXPECT_EQ(LiveBlockCount(), count + 2);
    EXPECT_EQ(LiveBlockBytes(), bytes + 150);
    FreeBlock(a);
    EXPECT_EQ(LiveBlockCount(), count + 1);
    EXPECT_EQ(LiveBlockBytes(), bytes + 50);
    // Read after the first free on purpose: live bytes have dropped to 50 above the start, but the
    // peak must stay at 150 above it.
    EXPECT_EQ(PeakBlockBytes(), bytes + 150);
    FreeBlock(b);
    EXPECT_EQ(LiveBlockCount(), count);
    EXPECT_EQ(LiveBlockBytes(), bytes);
}

TEST(MemoryBlocks, FailureHookFailsExactlyTheNthAllocation) {
    const uint64_t live = LiveBlockCount();
    pngtest::AllocationFailure failure(3);
    BlockHandle handles[5];
    for (BlockHandle &handle : handles) handle = AllocBlock(kBlockMovable, 4);
    EXPECT_NE(handles[0], 0u);
    EXPECT_NE(handles[1], 0u);
    EXPECT_EQ(handles[2], 0u);
    EXPECT_NE(handles[3], 0u);
    EXPECT_NE(handles[4], 0u);
    // The failed attempt counts as made, so 5 allocations were made while only 4 blocks are live.
    // The loop below also frees handles[2], which is 0 and is ignored.
    EXPECT_EQ(AllocationsMade(), 5u);
    EXPECT_EQ(LiveBlockCount(), live + 4);
    for (BlockHandle handle : handles) FreeBlock(handle);
}

TEST(MemoryBlocks, FailureHookOffAtZero) {
    // Setting the hook also restarts the count of allocations, which is why exactly 4 are expected
    // at the end.
    FailAllocationNumber(0);
    for (int i = 0; i < 4; ++i) {
        const BlockHandle handle = AllocBlock(kBlockMovable, 4);
        EXPECT_NE(handle, 0u);
        FreeBlock(handle);
    }
    EXPECT_EQ(AllocationsMade(), 4u);
}

TEST(MemoryBlocks, CountersAndHookArePerThread) {
    const uint64_t live = LiveBlockCount();
    pngtest::AllocationFailure failure(1);  // this thread's next allocation fails
    const BlockHandle held = AllocBlock(kBlockMovable, 8);
    EXPECT_EQ(held, 0u);
    const BlockHandle kept = AllocBlock(kBlockMovable, 8);
    ASSERT_NE(kept, 0u);

    // 99 matches none of the expected values 0 and 1, so a result the thread never stored would
    // show up.
    uint64_t otherLiveAtStart = 99, otherLiveAfter = 99, otherMade = 99;
    bool otherFirstSucceeded = false;
    bool otherSecondFailed = false;
    std::thread other([&] {
        otherLiveAtStart = LiveBlockCount();
        const BlockHandle first = AllocBlock(kBlockMovable, 8);  // not failed by our hook
        otherFirstSucceeded = first != 0;
        // The count restarts here, after the first allocation, so the second one is number 1: it
        // fails, and otherMade is 1.
        FailAllocationNumber(1);
        const BlockHandle second = AllocBlock(kBlockMovable, 8);
        otherSecondFailed = second == 0;
        otherMade = AllocationsMade();
        // Taken before the free: the first block is live and the failed second adds nothing, hence
        // 1.
        otherLiveAfter = LiveBlockCount();
        FreeBlock(first);
        FailAllocationNumber(0);
    });
    // The join orders the thread's writes before the reads below, so plain variables are enough.
    other.join();

    EXPECT_EQ(otherLiveAtStart, 0u);
    EXPECT_TRUE(otherFirstSucceeded);
    EXPECT_TRUE(otherSecondFailed);
    EXPECT_EQ(otherMade, 1u);
    EXPECT_EQ(otherLiveAfter, 1u);
    // This thread's counters saw none of that.
    EXPECT_EQ(LiveBlockCount(), live + 1);
    // One failed and one successful allocation since the hook was set on this thread.
    EXPECT_EQ(AllocationsMade(), 2u);
    FreeBlock(kept);
}

#ifdef PNGFILTER_CHECKED_BLOCKS
using MemoryBlocksDeathTest = ::testing::Test;

TEST_F(MemoryBlocksDeathTest, MisuseStopsTheProcess) {
    // In this style the child process runs the test binary again instead of continuing from a bare
    // fork, which matters once threads have been in use, as in the test above.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const BlockHandle handle = AllocBlock(kBlockMovable, 4);
            FreeBlock(handle);
            FreeBlock(handle);
        },
        "freed");
    // Each statement runs in a child process, so the block left behind does not reach this
    // process's counters. Freeing requires that every lock has been given back.
    EXPECT_DEATH(
        {
            const BlockHandle handle = AllocBlock(kBlockMovable, 4);
            LockBlock(handle);
            FreeBlock(handle);
        },
        "locked");
    // The lock count may not go below 0. The zero handle is the exception: unlocking it just
    // returns false.
    EXPECT_DEATH(
        {
            const BlockHandle handle = AllocBlock(kBlockMovable, 4);
            UnlockBlock(handle);
        },
        "not locked");
}
#endif

}  // namespace
}  // namespace pngfilter
