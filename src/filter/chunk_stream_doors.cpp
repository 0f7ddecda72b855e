// The chunk stream's routines as the host calls them: a null stream, a null
// buffer or position, or a call outside the chunk stream's life fails with
// -9 and reads nothing. While one runs the instance is busy, so that the
// host's file routines cannot close or free what it works on.
#include "filter/stream_lifecycle.h"
#include "png/chunk_stream.h"

using namespace pngfilter;

namespace {

template <typename Work>
int32_t ChunkCall(HostStream *stream, Work work) {
    FilterProc *proc = ProcOfChunkStream(stream);
    if (proc == nullptr || Admit(proc, Door::kChunk) != Admission::kRun) {
        return PNGFILTER_RESULT_STREAM_FAILED;
    }
    const PngfilterLifecycle was = LifecycleOf(proc);
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    const int32_t result = work(&proc->state.chunk);
    SetLifecycle(proc, was);
    return result;
}

}  // namespace

extern "C" {

int32_t ChunkRead(HostStream *stream, void *buffer, int32_t count, uint32_t *bytesRead) {
    uint32_t ignored = 0;
    uint32_t *got = bytesRead != nullptr ? bytesRead : &ignored;
    *got = 0;
    if (buffer == nullptr && count > 0) return PNGFILTER_RESULT_STREAM_FAILED;
    return ChunkCall(stream,
                     [&](ChunkStream *cs) { return ReadChunkStream(cs, buffer, count, got); });
}

int32_t ChunkSeek(HostStream *stream, uint16_t origin, int32_t offset) {
    return ChunkCall(stream, [&](ChunkStream *cs) { return SeekChunkStream(cs, origin, offset); });
}

int32_t ChunkTell(HostStream *stream, uint32_t *position) {
    if (position == nullptr) return PNGFILTER_RESULT_STREAM_FAILED;
    return ChunkCall(stream, [&](ChunkStream *cs) {
        *position = TellChunkStream(cs);
        return 0;
    });
}

// Closing the chunk stream releases nothing; the file stream stays open.
int32_t ChunkClose(HostStream *) {
    return 0;
}

}  // extern "C"
