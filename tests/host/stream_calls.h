// Calls a HostStream's slots the way the filter does.
#pragma once

#include <pngfilter/host_interface.h>

#include <cstdint>
#include <vector>

namespace hosttest {

struct ReadOutcome {
    int32_t result;
    std::vector<uint8_t> bytes;
};

// The slot still receives a count of zero or less, but over an empty buffer.
inline ReadOutcome StreamRead(HostStream *s, int32_t count) {
    std::vector<uint8_t> buffer(count > 0 ? static_cast<size_t>(count) : 0);
    uint32_t got = 0xDEADBEEF;
    auto read = reinterpret_cast<StreamReadFn>(s->slots[HOST_STREAM_READ]);
    int32_t result = read(s, buffer.data(), count, &got);
    // A got beyond the buffer, as when the slot leaves the starting value in place, yields no
    // bytes at all.
    buffer.resize(got <= buffer.size() ? got : 0);
    return {result, buffer};
}

inline int32_t StreamSeek(HostStream *s, uint16_t origin, int32_t offset) {
    return reinterpret_cast<StreamSeekFn>(s->slots[HOST_STREAM_SEEK])(s, origin, offset);
}

// The slot's result is dropped. If it stores no position, the caller gets 0xDEADBEEF, which then
// fails a comparison with the expected one.
inline uint32_t StreamTell(HostStream *s) {
    uint32_t position = 0xDEADBEEF;
    reinterpret_cast<StreamTellFn>(s->slots[HOST_STREAM_TELL])(s, &position);
    return position;
}

inline int32_t StreamClose(HostStream *s) {
    return reinterpret_cast<StreamCloseFn>(s->slots[HOST_STREAM_CLOSE])(s);
}

}  // namespace hosttest
