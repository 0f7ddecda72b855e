/*
 * Calls a host stream's routines through the slots the stream carries. Each wrapper looks up its
 * slot, and a null stream or an empty slot gives the stream-failed result without a call.
 * Otherwise the host's own result code comes back unchanged.
 */
#include "filter/host_stream_calls.h"

namespace pngfilter {
namespace {

constexpr int32_t kMissingRoutine = PNGFILTER_RESULT_STREAM_FAILED;

// The routine in the slot; null for a null stream, which then fails.
template <typename Fn>
Fn Slot(HostStream *stream, int index) {
    return stream == nullptr ? nullptr : reinterpret_cast<Fn>(stream->slots[index]);
}

}  // namespace

// got must not be null; it is cleared first, so a missing routine leaves it at 0.
int32_t StreamRead(HostStream *stream, void *buffer, int32_t count, uint32_t *got) {
    *got = 0;
    auto fn = Slot<StreamReadFn>(stream, HOST_STREAM_READ);
    if (fn == nullptr) return kMissingRoutine;
    const int32_t result = fn(stream, buffer, count, got);
    // A host that reports more than was asked has not written the rest.
    const uint32_t asked = count > 0 ? static_cast<uint32_t>(count) : 0;
    // Asked for 100 and told 120, this gives 100; a negative count gives 0.
    if (*got > asked) *got = asked;
    return result;
}

int32_t StreamSeek(HostStream *stream, uint16_t origin, int32_t offset) {
    auto fn = Slot<StreamSeekFn>(stream, HOST_STREAM_SEEK);
    return fn == nullptr ? kMissingRoutine : fn(stream, origin, offset);
}

int32_t StreamTell(HostStream *stream, uint32_t *position) {
    auto fn = Slot<StreamTellFn>(stream, HOST_STREAM_TELL);
    return fn == nullptr ? kMissingRoutine : fn(stream, position);
}

int32_t StreamClose(HostStream *stream) {
    auto fn = Slot<StreamCloseFn>(stream, HOST_STREAM_CLOSE);
    return fn == nullptr ? kMissingRoutine : fn(stream);
}

// The stream only supplies the routine here and is not passed to it.
int32_t StreamRequest(HostStream *stream, HostStream **result, uint32_t code, void *block) {
    auto fn = Slot<StreamRequestFn>(stream, HOST_STREAM_REQUEST);
    return fn == nullptr ? kMissingRoutine : fn(result, code, block, 1);
}

}  // namespace pngfilter

namespace pngfilter {
// The result code is dropped, so callers who must tell a failure from position 0 need StreamTell.
uint32_t GetStreamPosition(HostStream *stream) {
    uint32_t position = 0;
    StreamTell(stream, &position);
    return position;
}
}  // namespace pngfilter
