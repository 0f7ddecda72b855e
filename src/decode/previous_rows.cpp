#include "decode/previous_rows.h"

#include <cstring>
#include <utility>

namespace pngfilter {
namespace {

void CopyBlock(BlockHandle to, BlockHandle from, uint64_t bytes) {
    LockedBlock target(to);
    LockedBlock source(from);
    std::memcpy(target.data(), source.data(), bytes);
}

// The row counter of pass i, or of the image.
uint32_t Counter(const StreamState *state, int i) {
    return state->interlace == 0 ? state->curRow : state->passRow[i];
}

int BlockCount(const StreamState *state) {
    return state->interlace == 0 ? 1 : kPassCount;
}

BlockHandle &PreviousBlock(StreamState *state, int i) {
    return state->interlace == 0 ? state->prevRow : state->passPrev[i];
}

BlockHandle &Slot(StreamState *state, int i, uint32_t s) {
    return state->interlace == 0 ? state->rowSnap[s] : state->passSnap[i][s];
}

uint64_t BlockBytes(const StreamState *state, int i) {
    return uint64_t{state->interlace == 0 ? state->rowBytes : state->passBytes[i]} + 1;
}

}  // namespace

bool IsConvertedClass(const StreamState *state) {
    return (state->colorType & 4) != 0 || state->bitDepth == 16 || state->bitDepth == 2;
}

bool PreviousRowThere(const StreamState *state, int pass, uint32_t row) {
    return row == 0 || state->heldRow[pass] == row;
}

void HandOverPlainRow(StreamState *state) {
    // Delivered unchanged or converted out of place, the row as unfiltered
    // becomes the previous row; the old previous-row block takes the next row.
    std::swap(state->rowBuf, state->prevRow);
    state->heldRow[0] = state->curRow;
}

void KeepPassRow(StreamState *state, int pass) {
    if (state->passBytes[pass] != 0) {
        if (IsConvertedClass(state)) {
            CopyBlock(state->passPrev[pass], state->passBuf[pass],
                      uint64_t{state->passBytes[pass]} + 1);
        } else {
            std::swap(state->passBuf[pass], state->passPrev[pass]);
        }
    }
    state->heldRow[pass] = state->passRow[pass] + 1;
}

void RestorePreviousRows(StreamState *state, uint32_t s) {
    for (int i = 0; i < BlockCount(state); ++i) {
        // Before the first call no slot is needed: first rows unfilter
        // against zeros, and the blocks are taken as they are. A missing
        // slot, or one taken for other row counters (a later return rewrote
        // it), leaves the block serving what it served.
        if (s == 0) {
            state->heldRow[i] = Counter(state, i);
        } else if (BlockHandle slot = Slot(state, i, s - 1);
                   slot != 0 && BlockTag(slot) == Counter(state, i)) {
            CopyBlock(PreviousBlock(state, i), slot, BlockBytes(state, i));
            state->heldRow[i] = Counter(state, i);
        }
    }
}

void SnapshotPreviousRows(StreamState *state, uint32_t s) {
    for (int i = 0; i < BlockCount(state); ++i) {
        BlockHandle &slot = Slot(state, i, s);
        // A block that serves another row than the counters' is no valid
        // snapshot: the slot stays empty, so that a return to it is refused.
        if (state->heldRow[i] != Counter(state, i)) {
            slot = FreeBlock(slot);
            continue;
        }
        if (slot == 0) slot = AllocBlock(kBlockMovable, BlockBytes(state, i));
        if (slot == 0) continue;
        CopyBlock(slot, PreviousBlock(state, i), BlockBytes(state, i));
        SetBlockTag(slot, Counter(state, i));  // the row counter the slot serves
    }
}

}  // namespace pngfilter
