// The chunk stream's routines as the host calls them: a null stream, a null
// buffer or a call outside the chunk stream's life fails with -9 and reads
// nothing.
#include "filter/stream_lifecycle.h"
#include "png/chunk_stream.h"

using namespace pngfilter;

namespace {

ChunkStream *AdmittedChunkStream(HostStream *stream) {
    FilterProc *proc = ProcOfChunkStream(stream);
    if (proc == nullptr || Admit(proc, Door::kChunk) != Admission::kRun) return nullptr;
    return &proc->state.chunk;
}

}  // namespace

extern "C" {

int32_t ChunkRead(HostStream *stream, void *buffer, int32_t count, uint32_t *bytesRead) {
    uint32_t ignored = 0;
    uint32_t *got = bytesRead != nullptr ? bytesRead : &ignored;
    *got = 0;
    ChunkStream *cs = AdmittedChunkStream(stream);
    if (cs == nullptr || (buffer == nullptr && count > 0)) return PNGFILTER_RESULT_STREAM_FAILED;
    return ReadChunkStream(cs, buffer, count, got);
}

int32_t ChunkSeek(HostStream *stream, uint16_t origin, int32_t offset) {
    ChunkStream *cs = AdmittedChunkStream(stream);
    return cs == nullptr ? PNGFILTER_RESULT_STREAM_FAILED : SeekChunkStream(cs, origin, offset);
}

int32_t ChunkTell(HostStream *stream, uint32_t *position) {
    ChunkStream *cs = AdmittedChunkStream(stream);
    if (cs == nullptr || position == nullptr) return PNGFILTER_RESULT_STREAM_FAILED;
    *position = TellChunkStream(cs);
    return 0;
}

// Closing the chunk stream releases nothing; the file stream stays open.
int32_t ChunkClose(HostStream *) {
    return 0;
}

}  // extern "C"
