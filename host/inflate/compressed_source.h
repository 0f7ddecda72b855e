// The compressed data behind one decoded stream, shared by all its inflate
// cursors, and the input buffer each cursor reads it through.
//
// The source stream (the filter's IDAT chunk stream) has one position, and
// several cursors read from it at positions of their own. CompressedSource
// keeps track of where the source stands and seeks it (from the start,
// origin 0) only when the cursor that reads next stands elsewhere. Cursors
// read in large pieces (CursorInput::kRefillBytes), so that they seldom take
// turns on the source and a seek is rare next to the data read.
#pragma once

#include <pngfilter/host_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "inflate/recycled_memory.h"

namespace pngfilter::host {

enum class SourceStatus {
    kData,         // bytes were delivered
    kEnd,          // the data ends at the position asked for
    kUnreachable,  // the source could not be sought to that position
};

// Where a cursor inflating on another thread takes its compressed data from
// (work_ahead.h): the host's thread reads the source and hands the bytes
// over, so that the source's routines are only ever called on that thread.
class SourceFeed {
public:
    virtual ~SourceFeed() = default;
    // As CompressedSource::ReadAt, with bytes the host's thread read.
    virtual SourceStatus Take(uint64_t position, uint8_t *buffer, size_t count, size_t *got) = 0;
    // As CompressedSource::KnownEnd, as far as the bytes handed over show.
    virtual uint64_t KnownEnd() = 0;
};

class CompressedSource {
public:
    // The source keeps signed 32-bit positions, as the chunk stream does.
    static constexpr uint64_t kMaxPosition = INT32_MAX;

    // The thread that makes it is the only one that may call the source.
    explicit CompressedSource(HostStream *stream)
        : stream_(stream), owner_(std::this_thread::get_id()) {}
    CompressedSource(const CompressedSource &) = delete;
    CompressedSource &operator=(const CompressedSource &) = delete;

    // Reads up to count bytes of compressed data that begin at position into
    // buffer and stores the number delivered in *got. A read that fails or
    // delivers fewer bytes than asked marks the end of the data there: the
    // chunk stream reports the end of the IDAT data that way, and the bytes
    // it delivered count. Later reads at or beyond the end deliver nothing
    // without calling the source.
    // On a thread with a feed set, reads and KnownEnd() go to the feed
    // instead, and only Fetch() on the owning thread calls the source.
    SourceStatus ReadAt(uint64_t position, uint8_t *buffer, size_t count, size_t *got) {
        SourceFeed *feed = ThreadFeed();
        return feed != nullptr ? feed->Take(position, buffer, count, got)
                               : Fetch(position, buffer, count, got);
    }
    // ReadAt on the source itself, whether a feed is set or not; only on the
    // thread that made the source.
    SourceStatus Fetch(uint64_t position, uint8_t *buffer, size_t count, size_t *got);

    // Where the compressed data ends, once a read has met the end; until
    // then UINT64_MAX.
    uint64_t KnownEnd() const {
        SourceFeed *feed = ThreadFeed();
        return feed != nullptr ? feed->KnownEnd() : end_;
    }
    // KnownEnd() of the source itself.
    uint64_t SourceEnd() const { return end_; }

    // The feed of the calling thread (a worker's), for every source; null
    // on the owning thread.
    static void SetThreadFeed(SourceFeed *feed);
    static SourceFeed *ThreadFeed();

    uint64_t Reads() const { return reads_; }  // read calls on the source
    uint64_t Seeks() const { return seeks_; }  // seek calls on the source
    uint64_t BytesRead() const { return bytesRead_; }

private:
    bool MoveTo(uint64_t position);

    HostStream *stream_;
    std::thread::id owner_;
    uint64_t standsAt_ = 0;   // the source's position, while placeKnown_
    bool placeKnown_ = true;  // a fresh source stands at its start
    uint64_t end_ = UINT64_MAX;
    uint64_t reads_ = 0;
    uint64_t seeks_ = 0;
    uint64_t bytesRead_ = 0;
};

// The compressed bytes one cursor has read ahead, with the position in the
// compressed data of the first byte not yet consumed. The buffer is made on
// the first refill and never larger than what is left of known data.
class CursorInput {
public:
    // Each refill asks the source for this much (less only near the end).
    static constexpr size_t kRefillBytes = 256 * 1024;

    explicit CursorInput(CompressedSource &source) : source_(&source) {}
    // A copy that stands where other stands. With buffered, it holds its own
    // copy of the bytes other has read ahead; without, it holds none and
    // reads them from the source again when it needs them.
    CursorInput(const CursorInput &other, bool buffered);
    CursorInput &operator=(const CursorInput &) = delete;

    const uint8_t *Data() const { return data_.get() + next_; }
    size_t Available() const { return length_ - next_; }
    void Consume(size_t count) { next_ += count; }
    // Compressed position of Data()[0].
    uint64_t Position() const { return start_ + next_; }
    // Replaces the consumed buffer with the next bytes of the source, at
    // most most of them; call when Available() is 0.
    SourceStatus Refill(size_t most = kRefillBytes);
    // Reads up to count of the next bytes of the source straight into out,
    // consumed at once, for bytes that need no buffer (a stored block's);
    // call when Available() is 0. Stores the number delivered in *got.
    SourceStatus ReadPast(uint8_t *out, size_t count, size_t *got);

    size_t MemoryUse() const { return capacity_; }

private:
    // How much of most the source may still hold from Position() on.
    size_t Left(size_t most) const;

    CompressedSource *source_;
    RecycledBlock data_;
    size_t capacity_ = 0;
    size_t length_ = 0;   // valid bytes in data_
    size_t next_ = 0;     // first unconsumed byte
    uint64_t start_ = 0;  // compressed position of data_[0]
};

}  // namespace pngfilter::host
