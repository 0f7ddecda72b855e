// A C++ object behind a HostStream: the twelve routine slots come first, as
// the filter requires, and each slot the filter calls is a noexcept
// trampoline into a virtual member. Nothing thrown inside ever reaches the
// module: a member that throws turns into a failure result.
#pragma once

#include <pngfilter/host_interface.h>

#include <cstdint>

namespace pngfilter::host {

// The result every host stream routine here returns for a failure.
inline constexpr int32_t kStreamFailed = -1;

class StreamObject {
public:
    StreamObject(const StreamObject &) = delete;
    StreamObject &operator=(const StreamObject &) = delete;
    virtual ~StreamObject() = default;

    // The address the filter receives; its slots call back into this object.
    HostStream *Handle() { return &header_.stream; }
    // The object behind a handle made by Handle().
    static StreamObject *FromHandle(HostStream *stream);

protected:
    StreamObject();

    // Each returns 0 for success, anything else for failure.
    virtual int32_t Close() = 0;
    virtual int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) = 0;
    virtual int32_t Seek(uint16_t origin, int32_t offset) = 0;
    virtual int32_t Tell(uint32_t *position) = 0;

    // Puts a routine into a slot the base class leaves empty (slot 6, the
    // request routine, is the usual one).
    void SetSlot(int index, GenericRoutine routine) { header_.stream.slots[index] = routine; }

private:
    struct Header {
        HostStream stream;  // must stay first: the filter sees only this
        StreamObject *owner;
    };

    static int32_t CloseSlot(HostStream *stream) noexcept;
    static int32_t ReadSlot(HostStream *stream, void *buffer, int32_t count,
                            uint32_t *bytesRead) noexcept;
    static int32_t SeekSlot(HostStream *stream, uint16_t origin, int32_t offset) noexcept;
    static int32_t TellSlot(HostStream *stream, uint32_t *position) noexcept;

    Header header_;
};

}  // namespace pngfilter::host
