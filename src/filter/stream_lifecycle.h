// The stream lifecycle of an instance, and what each entry point does in
// each state: rule (8) of the host interface header, as one table.
#pragma once

#include <cstdint>

#include "filter/filter_proc.h"

namespace pngfilter {

enum class Door { kOpen, kSection, kRead, kTell, kSeek, kClose, kSetData, kFreeProc, kChunk };

enum class Admission {
    kRun,     // the door does its work
    kRefuse,  // the door's refusal for this state
    kBusy,    // called back from inside another call of the instance
};

Admission Admit(const FilterProc *proc, Door door);

inline PngfilterLifecycle LifecycleOf(const FilterProc *proc) {
    return static_cast<PngfilterLifecycle>(proc->lifecycle);
}
inline void SetLifecycle(FilterProc *proc, PngfilterLifecycle state) {
    proc->lifecycle = state;
}

// The instance whose chunk stream this is; null for a null stream.
FilterProc *ProcOfChunkStream(HostStream *stream);

}  // namespace pngfilter
