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

}  // namespace

void ReleaseStream(StreamState *state) {
    if (state->chunkBufHandle != 0) {
        UnlockBlock(state->chunkBufHandle);
        Release(state->chunkBufHandle);
    }
    state->chunkBuf = nullptr;
    ReleasePair(state->rowBuf, state->prevRow);
    for (int i = 0; i < kPassCount; ++i) ReleasePair(state->passBuf[i], state->passPrev[i]);
    if (state->decodedStream != nullptr) {
        StreamClose(state->decodedStream);
        state->decodedStream = nullptr;
    }
    Release(state->chunkIndex);
    for (int s = 0; s < kSnapshotSlots; ++s) {
        Release(state->rowSnap[s]);
        for (int i = 0; i < kPassCount; ++i) Release(state->passSnap[i][s]);
    }
}

}  // namespace pngfilter
