// Working ahead: one cursor of the decoded stream inflating on a second
// thread into a bounded ring of decoded bytes, while the host's thread reads
// forward through the ring.
//
// The host's thread stays the only one that calls the source stream (the
// filter's chunk stream): the worker's cursor asks for compressed data
// through a SourceFeed, and the host's thread, whenever it reads the ring or
// waits for it, reads the source in large blocks at the places the worker
// asks for and queues them (a few blocks at most). Memory is the ring and
// the queue: RingBytes() + kQueueBlocks blocks, more one block being read.
// Several may run at once over one source, each worker reading through its
// own feed (CompressedSource::SetThreadFeed).
//
// The worker inflates pieces of a quarter of the ring (kSmallestPiece at
// least) and publishes each: ISA-L copies about 64 KiB through its own
// buffers on every call, which 64 KiB pieces paid once more per byte. It
// stops on its own when its produce routine says the cursor can go no
// further (the data ended or failed), and between pieces when told to. Once
// stopped, the ring keeps the bytes it holds, and the cursor stands at
// End(): the decoded stream reads on from there without the worker.
//
// Every routine here is called on the host's thread except the produce
// routine and the feed, which the worker calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "inflate/compressed_source.h"

namespace pngfilter::host {

class WorkAhead final : private SourceFeed {
public:
    static constexpr size_t kBlockBytes = CursorInput::kRefillBytes;
    static constexpr size_t kQueueBlocks = 4;
    static constexpr size_t kSmallestPiece = 64 * 1024;
    static constexpr size_t kSmallestRing = 4 * kSmallestPiece;

    // Inflates up to count bytes into out (never null) and stores the number
    // made in *produced; false once the cursor can go no further.
    using Produce = std::function<bool(uint8_t *out, size_t count, size_t *produced)>;

    // The host's thread reads the source for the worker in blocks of
    // blockBytes.
    WorkAhead(CompressedSource &source, size_t ringBytes, size_t blockBytes = kBlockBytes);
    ~WorkAhead() override;
    WorkAhead(const WorkAhead &) = delete;
    WorkAhead &operator=(const WorkAhead &) = delete;

    // The worker is running (from Begin to Stop).
    bool Running() const { return worker_.joinable(); }
    size_t RingBytes() const { return capacity_; }
    // Bytes the ring and the queue may hold at most.
    size_t MemoryBound() const { return capacity_ + (kQueueBlocks + 1) * blockBytes_; }

    // Starts the worker with a cursor standing at cursorAt, for a reader
    // standing at readerAt. When the ring's bytes end at cursorAt and begin
    // at or before readerAt, the bytes from readerAt on are kept; else the
    // ring starts empty at cursorAt. Throws when no thread can be started
    // or the ring cannot be allocated; nothing is running then.
    void Begin(uint64_t cursorAt, uint64_t readerAt, Produce produce);

    // While running: position lies where the ring serves it (kept bytes, or
    // not more than a ring ahead of them).
    bool Serves(uint64_t position);
    // While running: copies count decoded bytes at position (Serves() true)
    // into out, waiting for the worker; bytes before position are dropped.
    // Returns the number copied: fewer than count only once the worker has
    // stopped of its own accord (and then all it made from position on).
    size_t Read(uint64_t position, uint8_t *out, size_t count);
    // Stops the worker and joins it. Without cancel it finishes the piece it
    // is inflating, fed as usual, so its cursor stays sound; with cancel, the
    // feed fails at once (for a cursor about to be discarded).
    void Stop(bool cancel);

    // While not running: whether the kept bytes include position, and
    // copying from them; returns the number copied.
    bool Holds(uint64_t position) const { return start_ <= position && position < end_; }
    size_t Copy(uint64_t position, uint8_t *out, size_t count) const;
    uint64_t End() const { return end_; }
    // While not running: the kept bytes begin at or before position and end
    // at or after it, so a worker begun at End() serves a reader there.
    bool Continues(uint64_t position) const { return start_ <= position && position <= end_; }
    // While running, or not: where the kept bytes begin.
    uint64_t KeptFrom();

private:
    struct Block {
        uint64_t position = 0;  // compressed position of data[0]
        std::vector<uint8_t> data;
        size_t used = 0;
        SourceStatus status = SourceStatus::kData;
    };

    SourceStatus Take(uint64_t position, uint8_t *buffer, size_t count, size_t *got) override;
    uint64_t KnownEnd() override;

    void Run();
    size_t Free() const { return capacity_ - static_cast<size_t>(end_ - start_); }
    bool NeedsFetch() const;
    // Host's thread, lock held: reads the source into the queue while the
    // worker wants data and the queue has room; unlocks around the reads.
    void Service(std::unique_lock<std::mutex> &lock);
    // Host's thread, lock held: drops the kept bytes before position (the
    // reader does not want them again) and wakes the worker if it waits for
    // room and now has enough.
    void DropBefore(uint64_t position);

    CompressedSource &source_;
    size_t capacity_;
    size_t blockBytes_;
    std::unique_ptr<uint8_t[]> ring_;
    Produce produce_;
    std::thread worker_;

    std::mutex mutex_;
    std::condition_variable workerWakes_;
    std::condition_variable hostWakes_;
    // Decoded bytes [start_, end_) are in the ring, at position % capacity_.
    // The worker moves end_, the host's thread start_; both under the lock.
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    bool stop_ = false;
    bool cancel_ = false;
    bool exited_ = false;
    bool hostWaits_ = false;
    bool workerWaitsRoom_ = false;
    bool workerWaitsData_ = false;
    // The feed: the worker wants compressed bytes from fetchAt_ on (once
    // wanted_), and the queue holds the blocks read since, in order.
    bool wanted_ = false;
    uint64_t fetchAt_ = 0;
    uint64_t generation_ = 0;    // changes when the worker asks elsewhere
    bool fetchedToEnd_ = false;  // the last block queued met the end
    uint64_t knownEnd_ = UINT64_MAX;
    std::deque<Block> queue_;
    std::vector<std::vector<uint8_t>> spare_;  // block buffers to reuse
};

}  // namespace pngfilter::host
