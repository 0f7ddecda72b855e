// VwStreamSection: the chunk walk, then the chunk stream and the decoded
// stream, then the row geometry.
#include "decode/row_geometry.h"
#include "filter/filter_proc.h"
#include "png/big_endian.h"
#include "png/chunk_stream.h"
#include "png/chunk_walk.h"

using namespace pngfilter;

namespace {

// A section runs once, on a stream whose open succeeded.
bool SectionAllowed(const StreamState *state) {
    if (state->chunkBuf == nullptr) return false;
    if (state->rowBuf != 0 || state->prevRow != 0 || state->decodedStream != nullptr) return false;
    return state->idatPos == 0;
}

}  // namespace

extern "C" int16_t VwStreamSection(HostStream *file, FilterProc *proc) {
    if (proc == nullptr || file == nullptr) return -2;
    StreamState *state = &proc->state;
    if (!SectionAllowed(state)) return -2;
    state->file = file;
    int16_t result = WalkChunks(state);
    if (result != 0) return result;
    // Rows or a decoded stream beyond 32-bit positions cannot be read.
    if (!ImageAddressable(state)) return -6;
    if (state->chunkType == kChunkIDAT) {
        result = OpenChunkStream(state);
        if (result != 0) return result;
    }
    return PrepareRowGeometry(state);
}
