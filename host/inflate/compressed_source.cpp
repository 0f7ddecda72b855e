#include "inflate/compressed_source.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pngfilter::host {
namespace {

thread_local SourceFeed *threadFeed = nullptr;

}  // namespace

void CompressedSource::SetThreadFeed(SourceFeed *feed) {
    threadFeed = feed;
}

SourceFeed *CompressedSource::ThreadFeed() {
    return threadFeed;
}

bool CompressedSource::MoveTo(uint64_t position) {
    assert(std::this_thread::get_id() == owner_);
    if (placeKnown_ && standsAt_ == position) {
        return true;
    }
    if (position > kMaxPosition) {
        return false;
    }
    auto seek = reinterpret_cast<StreamSeekFn>(stream_->slots[HOST_STREAM_SEEK]);
    ++seeks_;
    if (seek(stream_, 0, static_cast<int32_t>(position)) != 0) {
        placeKnown_ = false;
        return false;
    }
    standsAt_ = position;
    placeKnown_ = true;
    return true;
}

SourceStatus CompressedSource::Fetch(uint64_t position, uint8_t *buffer, size_t count,
                                     size_t *got) {
    assert(std::this_thread::get_id() == owner_);
    *got = 0;
    if (position >= end_) {
        return SourceStatus::kEnd;
    }
    count = std::min<uint64_t>({count, end_ - position, INT32_MAX});
    if (count == 0) {
        return SourceStatus::kData;
    }
    if (!MoveTo(position)) {
        return SourceStatus::kUnreachable;
    }
    auto read = reinterpret_cast<StreamReadFn>(stream_->slots[HOST_STREAM_READ]);
    uint32_t delivered = 0;
    int32_t rc = read(stream_, buffer, static_cast<int32_t>(count), &delivered);
    ++reads_;
    if (delivered > count) {
        delivered = 0;  // a source that reports more than it was given is not trusted
    }
    bytesRead_ += delivered;
    standsAt_ += delivered;
    // The chunk stream fails with a short count at the end of the IDAT data,
    // and only a seek from the start puts it right again. A read that
    // delivers nothing cannot make progress, whatever its result.
    if (rc != 0 || delivered == 0) {
        end_ = position + delivered;
        placeKnown_ = rc == 0;
    }
    *got = delivered;
    return delivered > 0 ? SourceStatus::kData : SourceStatus::kEnd;
}

CursorInput::CursorInput(const CursorInput &other, bool buffered)
    : source_(other.source_), start_(other.Position()) {
    if (buffered && other.Available() > 0) {
        capacity_ = other.Available();
        data_ = TakeRecycled(capacity_);
        std::memcpy(data_.get(), other.Data(), capacity_);
        length_ = capacity_;
    }
}

size_t CursorInput::Left(size_t most) const {
    uint64_t position = Position();
    uint64_t left = source_->KnownEnd() - std::min(position, source_->KnownEnd());
    return static_cast<size_t>(std::min<uint64_t>(most, left));
}

SourceStatus CursorInput::ReadPast(uint8_t *out, size_t count, size_t *got) {
    assert(Available() == 0);
    *got = 0;
    size_t wanted = Left(count);
    if (wanted == 0) {
        return SourceStatus::kEnd;
    }
    uint64_t position = Position();
    SourceStatus status = source_->ReadAt(position, out, wanted, got);
    start_ = position + *got;
    next_ = 0;
    length_ = 0;
    return status;
}

SourceStatus CursorInput::Refill(size_t most) {
    uint64_t position = Position();
    size_t wanted = Left(most);
    if (wanted == 0) {
        return SourceStatus::kEnd;
    }
    if (capacity_ < wanted) {
        // A short refill gets a full buffer all the same, for the next one.
        size_t size = std::max(wanted, Left(kRefillBytes));
        data_.reset();  // the old buffer goes before the new one comes
        capacity_ = 0;
        data_ = TakeRecycled(size);
        capacity_ = size;
    }
    start_ = position;
    next_ = 0;
    length_ = 0;
    size_t got = 0;
    SourceStatus status = source_->ReadAt(position, data_.get(), wanted, &got);
    length_ = got;
    return status;
}

}  // namespace pngfilter::host
