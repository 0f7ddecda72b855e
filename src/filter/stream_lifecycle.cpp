#include "filter/stream_lifecycle.h"

#include <array>
#include <cstddef>

namespace pngfilter {
namespace {

constexpr int kStates = PNGFILTER_LIFECYCLE_BUSY_DECODING + 1;
constexpr int kDoors = static_cast<int>(Door::kChunk) + 1;

constexpr Admission R = Admission::kRun;
constexpr Admission N = Admission::kRefuse;
constexpr Admission B = Admission::kBusy;

// Rows by door, columns by state: none, opened, open failed, sectioned,
// section failed, closed, busy, busy decoding.
constexpr std::array<std::array<Admission, kStates>, kDoors> kTable = {{
    /* Open     */ {R, R, R, R, R, R, B, B},
    /* Section  */ {N, R, N, N, N, N, B, B},
    /* Read     */ {N, N, N, R, N, N, B, B},
    /* Tell     */ {N, N, N, R, N, N, B, B},
    /* Seek     */ {N, N, N, R, N, N, B, B},
    /* Close    */ {R, R, R, R, R, R, B, B},
    /* SetData  */ {R, R, R, R, R, R, B, B},
    /* FreeProc */ {R, R, R, R, R, R, B, B},
    /* Chunk    */ {N, N, N, R, N, N, B, R},
}};

}  // namespace

Admission Admit(const FilterProc *proc, Door door) {
    const uint32_t state = proc->lifecycle < kStates ? proc->lifecycle : 0;  // else none
    return kTable[static_cast<int>(door)][state];
}

FilterProc *ProcOfChunkStream(HostStream *stream) {
    if (stream == nullptr) return nullptr;
    auto *state = reinterpret_cast<StreamState *>(reinterpret_cast<char *>(stream) -
                                                  offsetof(StreamState, chunk));
    return ProcOf(state);
}

}  // namespace pngfilter
