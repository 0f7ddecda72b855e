// The routine table, the instance block, the user values, VwLocalUp and
// VwLocalDown and the no-op.
#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter_proc.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

// The table holds pointers of one type while the routines differ in signature, so expected
// addresses are converted to that type before comparing. Such a pointer may be compared as it is,
// but it must be cast back to its real signature before a call.
template <typename Fn>
GenericRoutine AsGeneric(Fn fn) {
    return reinterpret_cast<GenericRoutine>(fn);
}

// A marker whose address is neither null nor that of any module routine, so a slot still holding
// it was not written.
void Sentinel() {}

struct TableCase {
    uint16_t version;
    bool slot18;       // the no-op in slot 18
    bool slots19to21;  // null in 19 to 21
};

class RoutineTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(RoutineTable, WritesTheSlotsOfTheHostVersionOnly) {
    const TableCase c = GetParam();
    GenericRoutine table[26];
    // Filling the whole table first separates a slot set to null from one left alone. The array
    // runs past slot 21, so a write beyond the last expected slot shows too.
    for (GenericRoutine &slot : table) slot = &Sentinel;

    EXPECT_EQ(VwGetRtns(table, c.version), table);

    // The position in this list is the slot number, so the order is part of the check:
    // VwStreamOpen must be in slot 0 and VwStreamClose in slot 14.
    const GenericRoutine entries[] = {
        AsGeneric(&VwStreamOpen), AsGeneric(&VwStreamSection), AsGeneric(&VwStreamRead),
        AsGeneric(&VwStreamTell), AsGeneric(&VwStreamSeek),    AsGeneric(&VwGetInfo),
        AsGeneric(&VwGetData),    AsGeneric(&VwSetData),       AsGeneric(&VwLocalUp),
        AsGeneric(&VwLocalDown),  AsGeneric(&VwAllocProc),     AsGeneric(&VwFreeProc),
        AsGeneric(&VwSetUser),    AsGeneric(&VwSetSoRtn),      AsGeneric(&VwStreamClose)};
    for (int slot = 0; slot < 15; ++slot) EXPECT_EQ(table[slot], entries[slot]) << slot;
    EXPECT_EQ(table[15], nullptr);
    EXPECT_EQ(table[16], nullptr);
    EXPECT_EQ(table[17], &VwDoSpecial);
    EXPECT_EQ(table[18], c.slot18 ? &VwDoSpecial : &Sentinel);
    for (int slot = 19; slot <= 21; ++slot) {
        EXPECT_EQ(table[slot], c.slots19to21 ? nullptr : &Sentinel) << slot;
    }
    for (int slot = 22; slot < 26; ++slot) EXPECT_EQ(table[slot], &Sentinel) << slot;
}

// The versions sit on both sides of each change: 0x0012 leaves slot 18 alone and 0x0013 fills it,
// 0x0015 leaves slots 19 to 21 alone and 0x0016 nulls them. The far larger values show that later
// versions add nothing more.
INSTANTIATE_TEST_SUITE_P(
    HostVersions, RoutineTable,
    ::testing::Values(TableCase{0x0000, false, false}, TableCase{0x0012, false, false},
                      TableCase{0x0013, true, false}, TableCase{0x0015, true, false},
                      TableCase{0x0016, true, true}, TableCase{0x0626, true, true},
                      TableCase{0xFFFF, true, true}));

TEST(RoutineTableAddress, NullIsNeverFollowed) {
    EXPECT_EQ(VwGetRtns(nullptr, 0x16), nullptr);
}

TEST(NoOpRoutine, AllFourNamesAreOneRoutine) {
    EXPECT_EQ(&VwGetSectionData, &VwDoSpecial);
    EXPECT_EQ(&VwSetSectionData, &VwDoSpecial);
    EXPECT_EQ(&VwStreamReadRecord, &VwDoSpecial);
    VwDoSpecial();  // does nothing
}

TEST(Instance, AllocatedZeroFilledWithItsOwnHandle) {
    // Block counts are compared with a starting value, not with zero, so blocks that exist already
    // do not matter.
    const uint64_t live = pngfilter::LiveBlockCount();
    FilterProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live + 1);
    EXPECT_NE(proc->selfHandle, 0u);
    EXPECT_EQ(pngfilter::LockBlock(proc->selfHandle), proc);
    pngfilter::UnlockBlock(proc->selfHandle);

    FilterProc zero;
    // The comparison below covers raw bytes, padding included, so the expected block is cleared
    // with memset. The handle is then copied in as the one field allowed to be nonzero.
    std::memset(&zero, 0, sizeof zero);
    zero.selfHandle = proc->selfHandle;
    EXPECT_EQ(std::memcmp(proc, &zero, sizeof zero), 0);
    EXPECT_EQ(proc->user1, 0u);
    EXPECT_EQ(proc->user2, 0u);
    for (GenericRoutine slot : proc->outRtns) EXPECT_EQ(slot, nullptr);

    VwFreeProc(proc);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live);
}

TEST(Instance, AllocationFailureGivesNullAndLeavesNothing) {
    const uint64_t live = pngfilter::LiveBlockCount();
    pngtest::AllocationFailure failure(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live);
}

TEST(Instance, FreeWithoutHandleOrAddressDoesNothing) {
    VwFreeProc(nullptr);
    FilterProc *proc = VwAllocProc();
    // The handle is kept because the test clears it to make VwFreeProc do nothing. Putting it back
    // lets the second call release the block; the count was read while the block was live, hence
    // live - 1.
    const pngfilter::BlockHandle handle = proc->selfHandle;
    const uint64_t live = pngfilter::LiveBlockCount();
    proc->selfHandle = 0;
    VwFreeProc(proc);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live);
    proc->selfHandle = handle;
    VwFreeProc(proc);
    EXPECT_EQ(pngfilter::LiveBlockCount(), live - 1);
}

TEST(Instance, UserValuesAreStoredWhole) {
    FilterProc *proc = VwAllocProc();
    // With 64-bit pointers both values have bits set in each half, so a store cut to 32 bits would
    // fail. With 32-bit pointers the cast keeps the low half, 0x89ABCDEF and 0x76543210.
    const uintptr_t user1 = static_cast<uintptr_t>(0x8123456789ABCDEFull);
    const uintptr_t user2 = static_cast<uintptr_t>(0xFEDCBA9876543210ull);
    VwSetUser(user1, user2, proc);
    EXPECT_EQ(proc->user1, user1);
    EXPECT_EQ(proc->user2, user2);
    VwSetUser(1, 2, nullptr);  // ignored
    VwFreeProc(proc);
}

TEST(LocalUpDown, StoreTheValueEvenWhenZero) {
    FilterProc *proc = VwAllocProc();
    for (uint32_t value : {0u, 7u, 0xFFFFFFFFu}) {
        // The starting pattern differs from all three values, so a call that skipped its store,
        // for instance for 0, would be caught.
        uint32_t up = 0xA5A5A5A5, down = 0xA5A5A5A5;
        VwLocalUp(value, &up, proc);
        VwLocalDown(value, &down);
        EXPECT_EQ(up, value);
        EXPECT_EQ(down, value);
    }
    VwFreeProc(proc);
}

TEST(LocalUpDown, LocalUpResetsEveryOutputSlotToTheNoOp) {
    FilterProc *proc = VwAllocProc();
    // Two slots get another routine first, so the loop covers slots that were set as well as slots
    // still null from allocation.
    VwSetSoRtn(OUT_BREAK, &Sentinel, proc);
    VwSetSoRtn(117, &Sentinel, proc);
    uint32_t location = 0;
    VwLocalUp(1, &location, proc);
    for (GenericRoutine slot : proc->outRtns) EXPECT_EQ(slot, &VwDoSpecial);
    VwFreeProc(proc);
}

TEST(LocalUpDown, NullAddressesAreNeverFollowed) {
    FilterProc *proc = VwAllocProc();
    VwLocalUp(5, nullptr, proc);  // the slots are still reset
    for (GenericRoutine slot : proc->outRtns) EXPECT_EQ(slot, &VwDoSpecial);
    uint32_t location = 0;
    // The two addresses count separately: without an instance the value is still stored, just as
    // the slots above were reset without a location.
    VwLocalUp(5, &location, nullptr);
    EXPECT_EQ(location, 5u);
    VwLocalDown(5, nullptr);
    VwFreeProc(proc);
}

TEST(Instance, RoutinesUserValuesAndHandleOutliveStreams) {
    pngtest::FakeHost host(pngtest::PngBuilder().Ihdr({}).Iend().Build());
    const pngfilter::BlockHandle handle = host.proc->selfHandle;
    GenericRoutine routines[OUT_ROUTINE_COUNT];
    std::memcpy(routines, host.proc->outRtns, sizeof routines);
    // The second round shows that a closed instance can be opened again with the routines it was
    // given before the first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host.Open(), 0);
        EXPECT_EQ(host.Section(), 0);
        host.Close();
        EXPECT_EQ(std::memcmp(routines, host.proc->outRtns, sizeof routines), 0);
        EXPECT_EQ(host.proc->user1, host.out.user1());
        EXPECT_EQ(host.proc->user2, host.out.user2());
        EXPECT_EQ(host.proc->selfHandle, handle);
    }
}

}  // namespace
