// Closing a stream: every block and the decoded stream released, each once.
#include "png/stream_close.h"

#include "filter/host_stream_calls.h"

namespace pngfilter {
namespace {

void Release(BlockHandle &handle) {
    if (handle != 0) handle = FreeBlock(handle);
}

// A current-row block and its previous-row field may share one block.
void ReleasePair(BlockHandle &current, BlockHandle &previous) {
    if (previous == current) previous = 0;
    Release(current);
    Release(previous);
}

// Snapshot slots are mostly empty (one a read call, of one pass or of the
// image): a group of them is looked at as one word first.
void ReleaseSlots(BlockHandle (&slots)[kSnapshotSlots]) {
    constexpr int kGroup = 16;
    static_assert(kSnapshotSlots % kGroup == 0);
    for (int g = 0; g < kSnapshotSlots; g += kGroup) {
        BlockHandle any = 0;
        for (int s = g; s < g + kGroup; ++s) any |= slots[s];
        if (any == 0) continue;
        for (int s = g; s < g + kGroup; ++s) Release(slots[s]);
    }
}

}  // namespace

void ReleaseRowBlocks(StreamState *state) {
    if (state->chunkBufHandle != 0) {
        UnlockBlock(state->chunkBufHandle);
        Release(state->chunkBufHandle);
    }
    state->chunkBuf = nullptr;
    ReleasePair(state->rowBuf, state->prevRow);
    for (int i = 0; i < kPassCount; ++i) ReleasePair(state->passBuf[i], state->passPrev[i]);
}

void CloseDecodedStream(StreamState *state) {
    if (state->decodedStream != nullptr) {
        StreamClose(state->decodedStream);
        state->decodedStream = nullptr;
    }
}

void ReleaseIndexAndSlots(StreamState *state) {
    Release(state->chunkIndex);
    // Every kind of slot is looked at, whatever the stream's kind: a group of
    // empty slots costs one word's test.
    ReleaseSlots(state->rowSnap);
    for (int i = 0; i < kPassCount; ++i) ReleaseSlots(state->passSnap[i]);
}

void ReleaseStream(StreamState *state) {
    ReleaseRowBlocks(state);
    CloseDecodedStream(state);
    ReleaseIndexAndSlots(state);
}

}  // namespace pngfilter
