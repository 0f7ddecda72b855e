/*
 * Lets C-style calls through a HostStream reach C++ virtual members. The constructor fills four
 * slots with static routines; on a call, the routine gets its object back from the owner pointer
 * kept behind the HostStream, runs the matching member and turns an exception into kStreamFailed.
 */
#include "module/stream_object.h"

#include <cstddef>
#include <type_traits>

namespace pngfilter::host {

StreamObject::StreamObject() : header_{} {
    static_assert(std::is_standard_layout_v<Header>);
    // FromHandle casts a HostStream pointer straight to Header, which holds only while stream sits
    // at offset 0 of a standard-layout struct.
    static_assert(offsetof(Header, stream) == 0);
    header_.owner = this;
    header_.stream.slots[HOST_STREAM_CLOSE] = reinterpret_cast<GenericRoutine>(&CloseSlot);
    header_.stream.slots[HOST_STREAM_READ] = reinterpret_cast<GenericRoutine>(&ReadSlot);
    header_.stream.slots[HOST_STREAM_SEEK] = reinterpret_cast<GenericRoutine>(&SeekSlot);
    header_.stream.slots[HOST_STREAM_TELL] = reinterpret_cast<GenericRoutine>(&TellSlot);
}

StreamObject *StreamObject::FromHandle(HostStream *stream) {
    return reinterpret_cast<Header *>(stream)->owner;
}

int32_t StreamObject::CloseSlot(HostStream *stream) noexcept {
    try {
        return FromHandle(stream)->Close();
    } catch (...) {
        return kStreamFailed;
    }
}

int32_t StreamObject::ReadSlot(HostStream *stream, void *buffer, int32_t count,
                               uint32_t *bytesRead) noexcept {
    // Read gets a local count, so the caller may pass null; after a throw, the count Read had set
    // by then is still reported.
    uint32_t got = 0;
    int32_t result = kStreamFailed;
    try {
        result = FromHandle(stream)->Read(buffer, count, &got);
    } catch (...) {
        result = kStreamFailed;
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    return result;
}

int32_t StreamObject::SeekSlot(HostStream *stream, uint16_t origin, int32_t offset) noexcept {
    try {
        return FromHandle(stream)->Seek(origin, offset);
    } catch (...) {
        return kStreamFailed;
    }
}

int32_t StreamObject::TellSlot(HostStream *stream, uint32_t *position) noexcept {
    try {
        uint32_t value = 0;
        int32_t result = FromHandle(stream)->Tell(&value);
        if (position != nullptr) {
            *position = value;
        }
        return result;
    } catch (...) {
        return kStreamFailed;
    }
}

}  // namespace pngfilter::host
