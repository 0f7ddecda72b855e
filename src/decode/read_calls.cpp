// VwStreamRead: rows in portions the host decides, with a snapshot of the
// previous-row state per call so that the host can return to any earlier
// call boundary.
#include <cstring>

#include "decode/row_delivery.h"
#include "filter/filter_proc.h"
#include "filter/output_routines.h"

namespace pngfilter {
namespace {

// Everything a row needs exists: image data, the decoded stream, the blocks.
bool ReadAllowed(const StreamState *state) {
    if (state->idatPos == 0 || state->readCalls >= kSnapshotSlots) return false;
    if (state->decodedStream == nullptr || state->rowBuf == 0 || state->prevRow == 0) return false;
    if (state->interlace == 0) return true;
    for (int i = 0; i < kPassCount; ++i) {
        if (state->passBuf[i] == 0 || state->passPrev[i] == 0) return false;
    }
    return true;
}

void CopyBlock(BlockHandle to, BlockHandle from, uint64_t bytes) {
    LockedBlock target(to);
    LockedBlock source(from);
    std::memcpy(target.data(), source.data(), bytes);
}

// One previous-row block and its slot of the preceding call. A missing slot
// is harmless when reading goes straight on, since the block already holds
// what the slot would; otherwise the rows that need it are refused.
void RestoreBlock(StreamState *state, BlockHandle block, BlockHandle slot, uint64_t bytes,
                  uint32_t bit, bool straightOn) {
    if (slot != 0) {
        CopyBlock(block, slot, bytes);
        state->missingPrevious &= ~bit;
    } else if (!straightOn) {
        state->missingPrevious |= bit;
    }
}

void Restore(StreamState *state, uint32_t s) {
    if (s == 0) {  // first rows are unfiltered against zeros
        state->missingPrevious = 0;
        return;
    }
    const bool straightOn = s == state->liveCall;
    if (state->interlace == 0) {
        RestoreBlock(state, state->prevRow, state->rowSnap[s - 1], uint64_t{state->rowBytes} + 1, 1,
                     straightOn);
        return;
    }
    for (int i = 0; i < kPassCount; ++i) {
        RestoreBlock(state, state->passPrev[i], state->passSnap[i][s - 1],
                     uint64_t{state->passBytes[i]} + 1, 1u << i, straightOn);
    }
}

// Keeps the block in slot s; a block that does not hold a valid row leaves
// the slot empty, so that a return to it is refused instead of misread.
void SnapshotBlock(StreamState *state, BlockHandle block, BlockHandle &slot, uint64_t bytes,
                   uint32_t bit) {
    if ((state->missingPrevious & bit) != 0) {
        slot = FreeBlock(slot);
        return;
    }
    if (slot == 0) slot = AllocBlock(kBlockMovable, bytes);
    if (slot != 0) CopyBlock(slot, block, bytes);
}

void Snapshot(StreamState *state, uint32_t s) {
    if (state->interlace == 0) {
        SnapshotBlock(state, state->prevRow, state->rowSnap[s], uint64_t{state->rowBytes} + 1, 1);
        return;
    }
    for (int i = 0; i < kPassCount; ++i) {
        SnapshotBlock(state, state->passPrev[i], state->passSnap[i][s],
                      uint64_t{state->passBytes[i]} + 1, 1u << i);
    }
}

}  // namespace
}  // namespace pngfilter

using namespace pngfilter;

extern "C" int16_t VwStreamRead(HostStream *, FilterProc *proc) {
    if (proc == nullptr) return 0;
    StreamState *state = &proc->state;
    if (!ReadAllowed(state)) {
        OutBreak(state, BREAK_STATUS_NO_ROW);
        return 0;
    }
    const uint32_t s = state->readCalls;
    Restore(state, s);
    while (DeliverNextRow(state) == 0) {
    }
    if (state->curRow < state->height) Snapshot(state, s);
    state->readCalls = s + 1;
    state->liveCall = s + 1;
    return 0;
}
