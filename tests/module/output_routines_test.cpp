// Installing output routines by id, and the filter calling each of its ids.
#include "filter/output_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "filter/filter_proc.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace pngfilter {
namespace {

// Routines that only say "I was called": one per id would need 117 functions, so
// the test tells them apart by the slot contents instead.
thread_local int trapCalls = 0;
// Fills the slots that must stay untouched. A test zeroes trapCalls before the call it checks, so
// any later count means the filter reached the slot of another id.
void Trap() {
    ++trapCalls;
}
// The tests here compare this routine by address and never call it, so it needs no body.
void Marker() {}

// The ids in declared slot order, written out independently of the module.
std::vector<int> DeclaredOrder() {
    // The runs below add up to 117 ids. An id's index in the result is its slot number: id 113
    // sits at index 30, and id 31 only at index 35, after 113 and 109 to 112.
    std::vector<int> order;
    auto add = [&](int first, int last) {
        for (int id = first; id <= last; ++id) order.push_back(id);
    };
    add(1, 30);
    add(113, 113);
    add(109, 112);
    add(31, 35);
    add(104, 104);
    add(36, 75);
    add(114, 114);
    add(76, 103);
    add(105, 108);
    add(115, 117);
    return order;
}

class OutputTable : public ::testing::Test {
protected:
    // VwLocalUp must follow the allocation: it puts the no-op VwDoSpecial in every slot, which is
    // the baseline ChangedSlots compares with. A newly allocated instance has null slots.
    void SetUp() override {
        proc = VwAllocProc();
        uint32_t location = 0;
        VwLocalUp(0, &location, proc);
    }
    void TearDown() override { VwFreeProc(proc); }
    // Returns slot indices, not ids, in ascending order. A slot counts as changed when it holds
    // anything but the no-op, so a null slot would be listed too.
    std::vector<int> ChangedSlots() const {
        std::vector<int> changed;
        for (int slot = 0; slot < OUT_ROUTINE_COUNT; ++slot) {
            if (proc->outRtns[slot] != &VwDoSpecial) changed.push_back(slot);
        }
        return changed;
    }
    FilterProc *proc = nullptr;
};

TEST_F(OutputTable, EachIdHasASlotOfItsOwnInDeclaredOrder) {
    const std::vector<int> order = DeclaredOrder();
    ASSERT_EQ(order.size(), size_t{OUT_ROUTINE_COUNT});
    std::set<int> slotsSeen;
    for (int id = 1; id <= OUT_ROUTINE_COUNT; ++id) {
        uint32_t location = 0;
        // Resets the table on each round, so that the one slot found changed belongs to this id
        // and not to an earlier one.
        VwLocalUp(0, &location, proc);
        EXPECT_EQ(VwSetSoRtn(static_cast<int16_t>(id), &Marker, proc), &Marker);
        const std::vector<int> changed = ChangedSlots();
        ASSERT_EQ(changed.size(), 1u) << "id " << id;
        // If an id were absent from the list, find would give index 117, which no slot has, and
        // the comparison below would fail.
        const int expectedSlot =
            static_cast<int>(std::find(order.begin(), order.end(), id) - order.begin());
        EXPECT_EQ(changed[0], expectedSlot) << "id " << id;
        slotsSeen.insert(changed[0]);
    }
    EXPECT_EQ(slotsSeen.size(), size_t{OUT_ROUTINE_COUNT});
}

TEST_F(OutputTable, InstallingOneIdNeverChangesAnother) {
    // Install all ids, every one with the trap, then one by one re-install the marker
    // and check that the number of markers grows by exactly one each time.
    for (int id = 1; id <= OUT_ROUTINE_COUNT; ++id)
        VwSetSoRtn(static_cast<int16_t>(id), &Trap, proc);
    const std::vector<int> order = DeclaredOrder();
    for (size_t n = 0; n < order.size(); ++n) {
        // The first round takes order[116], which is id 117, and the last takes order[0], which is
        // id 1.
        const int id = order[order.size() - 1 - n];  // against the slot order
        VwSetSoRtn(static_cast<int16_t>(id), &Marker, proc);
        const auto markers =
            std::count(std::begin(proc->outRtns), std::end(proc->outRtns), GenericRoutine{&Marker});
        // A store that also hit another trap slot would raise the count by more than one, and a
        // store into a slot that already holds the marker would leave it unchanged.
        ASSERT_EQ(markers, static_cast<long>(n + 1)) << "id " << id;
    }
}

TEST_F(OutputTable, IdsOutsideOneTo117StoreNothing) {
    // 0 and 118 lie just outside the valid range, and 32767 and -32768 are the limits of int16_t,
    // so the cast below changes none of these values.
    for (int id : {0, 118, -1, 200, 32767, -32768}) {
        EXPECT_EQ(VwSetSoRtn(static_cast<int16_t>(id), &Marker, proc), &Marker) << id;
        EXPECT_TRUE(ChangedSlots().empty()) << id;
    }
    // Null instance: nothing stored, the routine still returned.
    EXPECT_EQ(VwSetSoRtn(OUT_BREAK, &Marker, nullptr), &Marker);
}

TEST_F(OutputTable, NullRoutineInstallsTheNoOp) {
    // The slot must hold something other than the no-op first; otherwise the null install could do
    // nothing and the check would still pass.
    VwSetSoRtn(OUT_SCAN_LINE, &Marker, proc);
    EXPECT_EQ(VwSetSoRtn(OUT_SCAN_LINE, nullptr, proc), &VwDoSpecial);
    EXPECT_TRUE(ChangedSlots().empty());
    // Even with an id that stores nothing, the return value is the no-op in place of null.
    EXPECT_EQ(VwSetSoRtn(0, nullptr, proc), &VwDoSpecial);
}

TEST_F(OutputTable, LocalUpDiscardsInstalledRoutines) {
    for (int id = 1; id <= OUT_ROUTINE_COUNT; ++id)
        VwSetSoRtn(static_cast<int16_t>(id), &Marker, proc);
    uint32_t location = 0;
    VwLocalUp(0, &location, proc);
    // Every slot held the marker before, so an empty list proves that all of them were reset. A
    // host therefore has to install its routines after VwLocalUp.
    EXPECT_TRUE(ChangedSlots().empty());
}

// Calls the filter makes, one per id it uses.
struct FilterCall {
    int id;
    // A plain function pointer, so the lambdas below can't capture anything; each one supplies
    // fixed arguments and needs only the stream state.
    void (*call)(StreamState *);
};

// The order of the entries matters: the test of the passed arguments runs the table from top to
// bottom and looks up log.calls by position, for example 4 for the palette entry and 9 for the
// mask entry.
const FilterCall kFilterCalls[] = {
    {OUT_BREAK, [](StreamState *s) { OutBreak(s, BREAK_STATUS_ROW); }},
    {OUT_SECTION_KIND, [](StreamState *s) { OutSectionKind(s); }},
    {OUT_IMAGE_HEADER, [](StreamState *s) { OutImageHeader(s); }},
    {OUT_PALETTE_BEGIN, [](StreamState *s) { OutPaletteBegin(s); }},
    {OUT_PALETTE_ENTRY, [](StreamState *s) { OutPaletteEntry(s, 1, 2, 3); }},
    {OUT_PALETTE_END, [](StreamState *s) { OutPaletteEnd(s); }},
    {OUT_SCAN_LINE,
     [](StreamState *s) {
         static const uint8_t row[4] = {9, 8, 7, 6};
         OutScanLine(s, row);
     }},
    {OUT_SCAN_LINE_ALPHA,
     [](StreamState *s) {
         static const uint8_t row[4] = {1, 2, 3, 0}, alpha[4] = {4};
         OutScanLineAlpha(s, row, alpha, ALPHA_LAYOUT_RGB);
     }},
    {OUT_MASK_BEGIN, [](StreamState *s) { OutMaskBegin(s); }},
    {OUT_MASK_ENTRY, [](StreamState *s) { OutMaskEntry(s, -1); }},
    {OUT_MASK_END, [](StreamState *s) { OutMaskEnd(s); }},
};

TEST_F(OutputTable, FilterCallsTheRoutineOfEachOfItsIds) {
    pngtest::OutputLog log;
    // The row shape is set before any row is recorded and fits the four-byte rows in kFilterCalls.
    log.SetRowShape(4, 8, 0);
    VwSetUser(log.user1(), log.user2(), proc);
    for (const FilterCall &installed : kFilterCalls) {
        // Only this id holds its recording routine; every other id holds the trap.
        for (int id = 1; id <= OUT_ROUTINE_COUNT; ++id)
            VwSetSoRtn(static_cast<int16_t>(id), &Trap, proc);
        // Has to come after the loop that installs the traps, which would otherwise overwrite the
        // recording routine.
        log.InstallId(proc, installed.id);
        trapCalls = 0;
        log.Clear();
        installed.call(&proc->state);
        EXPECT_EQ(trapCalls, 0) << "id " << installed.id;
        // Together with the zero trap count, this shows that the call reached its own slot exactly
        // once and no other.
        ASSERT_EQ(log.calls.size(), 1u) << "id " << installed.id;
        EXPECT_EQ(log.calls[0].id, installed.id);
        EXPECT_TRUE(log.userValuesOk) << "id " << installed.id;
    }
}

TEST_F(OutputTable, FilterPassesItsArgumentsBeforeTheUserValues) {
    pngtest::OutputLog log;
    log.SetRowShape(4, 8, 0);
    log.Install(proc);
    for (const FilterCall &c : kFilterCalls) c.call(&proc->state);
    using Args = std::vector<int64_t>;
    ASSERT_EQ(log.calls.size(), 11u);
    // The status passed as BREAK_STATUS_ROW arrives as 8, followed by a zero that the filter adds.
    EXPECT_EQ(log.calls[0].args, (Args{8, 0}));
    EXPECT_EQ(log.calls[1].args, (Args{4, 0, 0}));
    // The routine gets the address of the image header inside the instance's own state, not of a
    // copy.
    EXPECT_EQ(log.calls[2].args,
              (Args{static_cast<int64_t>(reinterpret_cast<uintptr_t>(&proc->state.image))}));
    EXPECT_EQ(log.calls[4].args, (Args{1, 2, 3}));
    EXPECT_EQ(log.rows[0], (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(log.calls[7].args[2], ALPHA_LAYOUT_RGB);
    // OutMaskEntry takes one value, and the routine receives it three times.
    EXPECT_EQ(log.calls[9].args, (Args{-1, -1, -1}));
    EXPECT_TRUE(log.userValuesOk);
}

TEST(OutputSlotsWithoutHostRoutine, AreNotCalledAndBreakAnswersNonZero) {
    FilterProc *proc = VwAllocProc();  // every slot null
    for (int round = 0; round < 2; ++round) {
        for (const FilterCall &c : kFilterCalls) {
            // The break call is left out here because its answer matters and is checked on its own
            // below.
            if (c.id != OUT_BREAK) c.call(&proc->state);  // must not crash
        }
        // A nonzero answer ends a read call. If a missing routine answered 0, nothing would tell
        // the reading loop to stop.
        EXPECT_NE(OutBreak(&proc->state, BREAK_STATUS_ROW), 0);
        EXPECT_NE(OutBreak(&proc->state, BREAK_STATUS_NO_ROW), 0);
        uint32_t location = 0;
        VwLocalUp(0, &location, proc);  // second round: every slot the no-op
    }
    VwFreeProc(proc);
}

TEST(OutputBreak, ReadCallWithoutBreakRoutineEndsAfterOneTurn) {
    pngtest::Bytes raw(4 * 3, 0x33);
    const pngtest::Bytes png = pngtest::SimplePng({4, 3, 8, 0}, pngtest::FilterNone(raw, 4));
    for (bool null : {false, true}) {
        pngtest::FakeHost host(png);
        VwSetSoRtn(OUT_BREAK, nullptr, host.proc);  // the no-op
        // Written straight into the table, because VwSetSoRtn turns a null routine into the no-op
        // and so can't produce a null slot.
        if (null) host.proc->outRtns[OutputSlotOf(OUT_BREAK)] = nullptr;
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        // The image has three rows and each call ends after one, so call 2, for example, leaves
        // two rows in the log.
        for (uint32_t call = 1; call <= 3; ++call) {
            EXPECT_EQ(host.Read(), 0);
            EXPECT_EQ(host.out.rows.size(), call);
        }
        // The host's recording break routine was replaced, so no status may have reached it.
        EXPECT_TRUE(host.out.breakStatuses.empty());
    }
}

TEST(OutputBreak, AnswerOfTheHostIsPassedBack) {
    pngtest::FakeHost host;
    // The two statuses get different answers, and one is negative, so a fixed answer or one
    // reduced to 0 or 1 would be noticed.
    host.out.breaks.custom = [](uint32_t status, uint32_t) -> int16_t {
        return status == BREAK_STATUS_ROW ? 0 : -7;
    };
    EXPECT_EQ(OutBreak(host.state(), BREAK_STATUS_ROW), 0);
    EXPECT_EQ(OutBreak(host.state(), BREAK_STATUS_NO_ROW), -7);
}

}  // namespace
}  // namespace pngfilter
