/*
 * Maps each output routine id to a slot in the instance's table and calls the host's routines
 * through it. The map is built at compile time from one declared order. VwSetSoRtn stores a
 * routine under its id; the Out functions find theirs through the same map and pass the instance's
 * two user values as the last arguments. The slot is read afresh at each call, so a replaced
 * routine takes effect at the next one.
 */
#include "filter/output_routines.h"

#include <array>

#include "filter/filter_proc.h"

namespace pngfilter {
namespace {

// Ids in the order of their slots.
constexpr std::array<int, OUT_ROUTINE_COUNT> DeclaredOrder() {
    // Each add gives a run of ids the next free slots: 1 to 30 take slots 0 to 29, 113 takes 30,
    // and 109 to 112 take 31 to 34. Reordering the calls changes the table's layout.
    std::array<int, OUT_ROUTINE_COUNT> order{};
    int slot = 0;
    auto add = [&](int first, int last) {
        for (int id = first; id <= last; ++id) order[slot++] = id;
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

// Inverts the declared order. Ids start at 1, hence the extra element: element 0 belongs to no id.
constexpr std::array<int, OUT_ROUTINE_COUNT + 1> SlotsById() {
    std::array<int, OUT_ROUTINE_COUNT + 1> slots{};
    constexpr auto order = DeclaredOrder();
    for (int slot = 0; slot < OUT_ROUTINE_COUNT; ++slot) slots[order[slot]] = slot;
    return slots;
}

constexpr auto kSlotsById = SlotsById();
static_assert(kSlotsById[30] == 29 && kSlotsById[113] == 30 && kSlotsById[109] == 31);
static_assert(kSlotsById[117] == 116);

// The host's routine for id, or null when the slot holds none.
template <typename Fn>
Fn Routine(StreamState *state, int id) {
    // The id is not range-checked here, so callers must pass one from 1 to 117. VwDoSpecial counts
    // as none because VwSetSoRtn stores it in place of null.
    GenericRoutine routine = ProcOf(state)->outRtns[kSlotsById[id]];
    if (routine == nullptr || routine == &VwDoSpecial) return nullptr;
    return reinterpret_cast<Fn>(routine);
}

uintptr_t User1(StreamState *state) {
    return ProcOf(state)->user1;
}
uintptr_t User2(StreamState *state) {
    return ProcOf(state)->user2;
}

void CallUserOnly(StreamState *state, int id) {
    if (auto fn = Routine<OutUserOnlyFn>(state, id)) fn(User1(state), User2(state));
}

}  // namespace

int OutputSlotOf(int id) {
    if (id < 1 || id > OUT_ROUTINE_COUNT) return -1;
    return kSlotsById[id];
}

int16_t OutBreak(StreamState *state, uint32_t status) {
    auto fn = Routine<OutBreakFn>(state, OUT_BREAK);
    if (fn == nullptr) return 1;
    return fn(status, 0, User1(state), User2(state));
}

void OutSectionKind(StreamState *state) {
    if (auto fn = Routine<OutSectionKindFn>(state, OUT_SECTION_KIND))
        fn(4, 0, 0, User1(state), User2(state));
}

void OutImageHeader(StreamState *state) {
    if (auto fn = Routine<OutImageHeaderFn>(state, OUT_IMAGE_HEADER))
        fn(&state->image, User1(state), User2(state));
}

void OutPaletteBegin(StreamState *state) {
    CallUserOnly(state, OUT_PALETTE_BEGIN);
}

void OutPaletteEntry(StreamState *state, uint8_t red, uint8_t green, uint8_t blue) {
    if (auto fn = Routine<OutPaletteEntryFn>(state, OUT_PALETTE_ENTRY))
        fn(red, green, blue, User1(state), User2(state));
}

void OutPaletteEnd(StreamState *state) {
    CallUserOnly(state, OUT_PALETTE_END);
}

void OutScanLine(StreamState *state, const uint8_t *row) {
    if (auto fn = Routine<OutScanLineFn>(state, OUT_SCAN_LINE)) fn(row, User1(state), User2(state));
}

void OutScanLineAlpha(StreamState *state, const uint8_t *row, const uint8_t *alpha,
                      uint32_t layout) {
    if (auto fn = Routine<OutScanLineAlphaFn>(state, OUT_SCAN_LINE_ALPHA))
        fn(row, alpha, layout, User1(state), User2(state));
}

void OutMaskBegin(StreamState *state) {
    CallUserOnly(state, OUT_MASK_BEGIN);
}

void OutMaskEntry(StreamState *state, int32_t value) {
    if (auto fn = Routine<OutMaskEntryFn>(state, OUT_MASK_ENTRY))
        fn(value, value, value, User1(state), User2(state));
}

void OutMaskEnd(StreamState *state) {
    CallUserOnly(state, OUT_MASK_END);
}

}  // namespace pngfilter

extern "C" GenericRoutine VwSetSoRtn(int16_t id, GenericRoutine routine, FilterProc *proc) {
    if (routine == nullptr) routine = &VwDoSpecial;
    // An id outside the range gives -1, and nothing is stored; the routine, or its no-op
    // replacement, is returned all the same.
    const int slot = pngfilter::OutputSlotOf(id);
    if (slot >= 0 && proc != nullptr) proc->outRtns[slot] = routine;
    return routine;
}
