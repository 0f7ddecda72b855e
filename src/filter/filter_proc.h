// The instance block: one per open document. The stream state comes first,
// so the instance address is also the stream state's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/stream_state.h"

struct FilterProc {
    pngfilter::StreamState state;
    GenericRoutine outRtns[OUT_ROUTINE_COUNT];  // by declared slot order
    uintptr_t user1;
    uintptr_t user2;
    uint32_t lifecycle;                 // PngfilterLifecycle: what the doors admit
    pngfilter::BlockHandle selfHandle;  // this block's own handle
};

static_assert(offsetof(FilterProc, state) == 0);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FilterProc) == 9072);
static_assert(offsetof(FilterProc, outRtns) == 8588);
#endif

namespace pngfilter {
inline FilterProc *ProcOf(StreamState *state) {
    return reinterpret_cast<FilterProc *>(state);
}
}  // namespace pngfilter
