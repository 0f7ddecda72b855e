// The stream entry points: each checks its arguments and the instance's
// lifecycle (rule (8) of the host interface header), then does its work on
// the stream state.
#include "decode/read_calls.h"
#include "decode/row_geometry.h"
#include "filter/host_stream_calls.h"
#include "filter/output_routines.h"
#include "filter/stream_lifecycle.h"
#include "png/big_endian.h"
#include "png/chunk_stream.h"
#include "png/chunk_walk.h"
#include "png/stream_close.h"
#include "png/stream_open.h"

using namespace pngfilter;

namespace {

// The chunk walk, then the chunk stream and the decoded stream, then the row
// geometry. From the request on, the host may read the chunk stream.
int16_t Section(FilterProc *proc, HostStream *file) {
    StreamState *state = &proc->state;
    state->file = file;
    int16_t result = WalkChunks(state);
    if (result != 0) return result;
    // Rows or a decoded stream beyond 32-bit positions cannot be read.
    if (!ImageAddressable(state)) return PNGFILTER_RESULT_NO_MEMORY;
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    if (state->chunkType == kChunkIDAT) {
        result = OpenChunkStream(state);
        if (result != 0) return result;
    }
    return PrepareRowGeometry(state);
}

// Tell and seek of the decoded stream, for save points.
bool DecodedStreamAdmitted(FilterProc *proc, Door door) {
    return proc != nullptr && Admit(proc, door) == Admission::kRun &&
           proc->state.decodedStream != nullptr;
}

}  // namespace

extern "C" {

int16_t VwStreamOpen(HostStream *file, uint16_t version, void *, OpenInfo *info, FilterProc *proc) {
    if (proc == nullptr) return PNGFILTER_RESULT_UNSUPPORTED;
    if (Admit(proc, Door::kOpen) == Admission::kBusy) return PNGFILTER_RESULT_BUSY;
    int16_t result = PNGFILTER_RESULT_UNSUPPORTED;
    if (version == PNGFILTER_INTERFACE_VERSION && info != nullptr) {
        result = PNGFILTER_RESULT_UNREADABLE;
        if (file != nullptr) {
            SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY);
            ReleaseStream(&proc->state);  // what an earlier stream still holds
            result = OpenStream(&proc->state, file, info);
        }
    }
    SetLifecycle(proc, result == 0 ? PNGFILTER_LIFECYCLE_OPENED : PNGFILTER_LIFECYCLE_OPEN_FAILED);
    return result;
}

int16_t VwStreamSection(HostStream *file, FilterProc *proc) {
    if (proc == nullptr) return PNGFILTER_RESULT_UNREADABLE;
    switch (Admit(proc, Door::kSection)) {
        case Admission::kBusy: return PNGFILTER_RESULT_BUSY;
        case Admission::kRefuse: return PNGFILTER_RESULT_UNREADABLE;
        case Admission::kRun: break;
    }
    if (file == nullptr) return PNGFILTER_RESULT_UNREADABLE;
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY);
    const int16_t result = Section(proc, file);
    SetLifecycle(proc,
                 result == 0 ? PNGFILTER_LIFECYCLE_SECTIONED : PNGFILTER_LIFECYCLE_SECTION_FAILED);
    return result;
}

int16_t VwStreamRead(HostStream *, FilterProc *proc) {
    if (proc == nullptr) return 0;
    switch (Admit(proc, Door::kRead)) {
        case Admission::kBusy: return 0;  // no break routine: it may be the caller
        case Admission::kRefuse: OutBreak(&proc->state, BREAK_STATUS_NO_ROW); return 0;
        case Admission::kRun: break;
    }
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    ReadCall(&proc->state);
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_SECTIONED);
    return 0;
}

int16_t VwStreamTell(HostStream *, FilterProc *proc) {
    if (!DecodedStreamAdmitted(proc, Door::kTell)) return PNGFILTER_RESULT_NO_POSITION;
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    proc->state.decodedPos = GetStreamPosition(proc->state.decodedStream);
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_SECTIONED);
    return 0;
}

int16_t VwStreamSeek(HostStream *, FilterProc *proc) {
    if (!DecodedStreamAdmitted(proc, Door::kSeek)) return PNGFILTER_RESULT_NO_POSITION;
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    // The seek's own result is not reported: every row read seeks again.
    StreamSeek(proc->state.decodedStream, 0, static_cast<int32_t>(proc->state.decodedPos));
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_SECTIONED);
    return 0;
}

int16_t VwStreamClose(HostStream *, FilterProc *proc) {
    if (proc == nullptr) return 0;
    if (Admit(proc, Door::kClose) == Admission::kBusy) return PNGFILTER_RESULT_BUSY;
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY);
    ReleaseRowBlocks(&proc->state);
    // The host's close may still read, seek or tell its source. (Not so
    // when an open releases the stream: the host may have closed its file.)
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY_DECODING);
    CloseDecodedStream(&proc->state);
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_BUSY);
    ReleaseIndexAndSlots(&proc->state);
    SetLifecycle(proc, PNGFILTER_LIFECYCLE_CLOSED);
    return 0;
}

}  // extern "C"
