#include "module/source_stream.h"

#include <algorithm>
#include <cstring>

#include "inflate/inflate_stream.h"

namespace pngfilter::host {

SourceStream::SourceStream(ByteSource &source, size_t bufferSize)
    : source_(source), bufferSize_(std::max<size_t>(bufferSize, 1)) {
    // A source in memory is read in place: no buffer is taken for it.
    if (!source_.Direct()) {
        buffer_ = TakeRecycled(bufferSize_);
    }
    SetSlot(HOST_STREAM_REQUEST, reinterpret_cast<GenericRoutine>(&HandleStreamRequest));
}

void SourceStream::Rewind() {
    position_ = 0;
    bufferStart_ = 0;
    bufferLength_ = 0;
}

int32_t SourceStream::Close() {
    // The source belongs to whoever made it; the filter never closes it, and
    // a close through the slot releases nothing.
    return 0;
}

int32_t SourceStream::Read(void *buffer, int32_t count, uint32_t *bytesRead) {
    *bytesRead = 0;
    if (count <= 0) {
        return 0;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    size_t wanted = static_cast<size_t>(count);
    bool capped = false;
    if (position_ + static_cast<int64_t>(wanted) > kMaxPosition) {
        wanted = static_cast<size_t>(kMaxPosition - position_);
        capped = true;
    }
    if (source_.Direct()) {
        // Straight from memory; an input that arrives is waited for only as
        // far as the bytes asked for.
        int64_t n = source_.ReadAt(position_, out, wanted);
        if (n < 0) {
            return kStreamFailed;
        }
        position_ += n;
        *bytesRead = static_cast<uint32_t>(n);
        if (static_cast<size_t>(n) < wanted && !source_.Ended()) {
            return kStreamFailed;
        }
        return capped && position_ < source_.Size() ? kStreamFailed : 0;
    }
    size_t done = 0;
    while (done < wanted) {
        int64_t inBuffer = position_ - bufferStart_;
        if (inBuffer >= 0 && inBuffer < static_cast<int64_t>(bufferLength_)) {
            size_t n = std::min(wanted - done, bufferLength_ - static_cast<size_t>(inBuffer));
            std::memcpy(out + done, buffer_.get() + inBuffer, n);
            done += n;
            position_ += static_cast<int64_t>(n);
            continue;
        }
        if (position_ >= source_.Size()) {
            break;  // the end of the source: a short read, not a failure
        }
        if (wanted - done >= bufferSize_) {
            // Large reads go straight into the caller's buffer.
            int64_t n = source_.ReadAt(position_, out + done, wanted - done);
            if (n < 0) {
                *bytesRead = static_cast<uint32_t>(done);
                return kStreamFailed;
            }
            done += static_cast<size_t>(n);
            position_ += n;
            if (n == 0) {
                break;
            }
            continue;
        }
        int64_t n = source_.ReadAt(position_, buffer_.get(), bufferSize_);
        if (n < 0) {
            bufferLength_ = 0;
            *bytesRead = static_cast<uint32_t>(done);
            return kStreamFailed;
        }
        bufferStart_ = position_;
        bufferLength_ = static_cast<size_t>(n);
        if (n == 0) {
            break;
        }
    }
    *bytesRead = static_cast<uint32_t>(done);
    // A read stopped by the 2 GiB limit fails, unless the source ended first.
    return capped && position_ < source_.Size() ? kStreamFailed : 0;
}

int32_t SourceStream::Seek(uint16_t origin, int32_t offset) {
    int64_t target = 0;
    if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        target = position_ + offset;
    } else {
        return kStreamFailed;
    }
    if (target < 0 || target > kMaxPosition) {
        return kStreamFailed;
    }
    // A seek past the end is allowed, as for any file; reads there deliver
    // nothing.
    position_ = target;
    return 0;
}

int32_t SourceStream::Tell(uint32_t *position) {
    *position = static_cast<uint32_t>(position_);
    return 0;
}

}  // namespace pngfilter::host
