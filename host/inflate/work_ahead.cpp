/*
 * Runs a producer on a worker thread that fills a ring buffer ahead of the reader. Begin starts
 * the worker, Read takes bytes out and frees their room, Stop ends it. The source is fetched only
 * on the host's thread: the worker asks through Take, and the host answers in Service, which runs
 * inside Read and Stop, by queueing blocks. One mutex guards the shared state, but ring copies,
 * fetches and produce_ run without it. Each side waits on its own condition variable and sets a
 * flag so that the other notifies it only when needed.
 */
#include "inflate/work_ahead.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace pngfilter::host {

WorkAhead::WorkAhead(CompressedSource &source, size_t ringBytes, size_t blockBytes)
    : source_(source),
      capacity_(std::max(ringBytes, kSmallestRing)),
      blockBytes_(std::max<size_t>(blockBytes, 1)) {}

WorkAhead::~WorkAhead() {
    Stop(true);
}

// No worker may be running, so Stop comes first; that is also why no lock is taken. Bytes in the
// ring are kept if they end at cursorAt and include readerAt: with 100 to 500 held, Begin(500,
// 300) keeps 300 to 500, while a cursor at 800 starts an empty ring there.
void WorkAhead::Begin(uint64_t cursorAt, uint64_t readerAt, Produce produce) {
    if (ring_ == nullptr) {
        ring_.reset(new uint8_t[capacity_]);
    }
    if (!(end_ == cursorAt && start_ <= readerAt && readerAt <= end_)) {
        start_ = end_ = cursorAt;
    } else {
        start_ = readerAt;
    }
    produce_ = std::move(produce);
    stop_ = cancel_ = exited_ = false;
    hostWaits_ = workerWaitsRoom_ = workerWaitsData_ = false;
    wanted_ = false;
    fetchedToEnd_ = false;
    knownEnd_ = source_.SourceEnd();
    worker_ = std::thread(&WorkAhead::Run, this);
}

uint64_t WorkAhead::KeptFrom() {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_;
}

// Up to one ring beyond end_ counts as served: Read then drops what comes before and waits for the
// worker to get there.
bool WorkAhead::Serves(uint64_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_ <= position && position <= end_ + capacity_;
}

size_t WorkAhead::Copy(uint64_t position, uint8_t *out, size_t count) const {
    size_t copied = 0;
    while (copied < count && Holds(position + copied)) {
        const uint64_t at = position + copied;
        const size_t index = static_cast<size_t>(at % capacity_);
        // A position lives at its value modulo the capacity, so a range may wrap. With a ring of
        // 65536, 100 bytes from 65500 are 36 at the end and 64 from index 0.
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>({count - copied, end_ - at, capacity_ - index}));
        std::memcpy(out + copied, ring_.get() + index, n);
        copied += n;
    }
    return copied;
}

// Blocks until count bytes are copied; a shorter result means the worker has exited and the ring
// holds no more.
size_t WorkAhead::Read(uint64_t position, uint8_t *out, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t copied = 0;
    while (copied < count) {
        const uint64_t at = position + copied;
        DropBefore(at);
        if (at < end_) {
            // The worker writes only beyond end_, and start_ moves only
            // here: these bytes stay put without the lock.
            const size_t index = static_cast<size_t>(at % capacity_);
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>({count - copied, end_ - at, capacity_ - index}));
            lock.unlock();
            std::memcpy(out + copied, ring_.get() + index, n);
            lock.lock();
            copied += n;
            continue;
        }
        if (exited_) {
            break;
        }
        Service(lock);
        // Service unlocks around its reads, and the worker may have filled
        // the ring meanwhile: drop again, or it waits for room while this
        // thread waits for bytes.
        DropBefore(at);
        if (at < end_ || exited_) {
            continue;
        }
        // Woken by new bytes (which may also free room to drop), the
        // worker's end, or its want of input.
        const uint64_t seen = end_;
        hostWaits_ = true;
        hostWakes_.wait(lock, [&] { return end_ != seen || exited_ || NeedsFetch(); });
        hostWaits_ = false;
    }
    DropBefore(position + copied);
    // Keep the worker's input topped up while the reader is away.
    Service(lock);
    return copied;
}

// Without cancel the worker finishes the piece it is on, which may need more input; with it, Take
// fails at once. The ring's bytes survive either way, for a later Begin to keep.
void WorkAhead::Stop(bool cancel) {
    if (!worker_.joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stop_ = true;
        cancel_ = cancel_ || cancel;
        workerWakes_.notify_all();
        while (!exited_) {
            if (!cancel_) {
                // The worker may be waiting in Take for a block only this thread can fetch, so
                // without this the wait below could last for ever.
                Service(lock);
                if (exited_) break;
            }
            hostWaits_ = true;
            hostWakes_.wait(lock, [&] { return exited_ || (!cancel_ && NeedsFetch()); });
            hostWaits_ = false;
        }
    }
    worker_.join();
    produce_ = nullptr;
    for (Block &block : queue_) {
        spare_.push_back(std::move(block.data));
    }
    queue_.clear();
    wanted_ = false;
    ++generation_;
}

// wanted_ is set by Take, so nothing is fetched before the worker has named a position.
bool WorkAhead::NeedsFetch() const {
    return wanted_ && !exited_ && !fetchedToEnd_ && queue_.size() < kQueueBlocks;
}

void WorkAhead::DropBefore(uint64_t position) {
    const uint64_t drop = std::min(position, end_);
    if (drop <= start_) {
        return;
    }
    start_ = drop;
    // The same quarter as in Run's wait: waking the worker for less room would only send it back
    // to sleep.
    if (workerWaitsRoom_ && Free() >= capacity_ / 4) {
        workerWakes_.notify_one();
    }
}

// Fills the queue, giving up the lock around each fetch. Callers must therefore look again at end_
// and exited_ afterwards.
void WorkAhead::Service(std::unique_lock<std::mutex> &lock) {
    while (NeedsFetch() && !cancel_) {
        const uint64_t at = fetchAt_;
        const uint64_t generation = generation_;
        std::vector<uint8_t> buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        size_t got = 0;
        SourceStatus status = SourceStatus::kUnreachable;
        try {
            buffer.resize(blockBytes_);
            status = source_.Fetch(at, buffer.data(), blockBytes_, &got);
        } catch (...) {
            // Short of memory: the worker's cursor fails as on a failing read.
            got = 0;
            status = SourceStatus::kUnreachable;
        }
        buffer.resize(got);
        const uint64_t end = source_.SourceEnd();
        lock.lock();
        knownEnd_ = end;
        // Take moved fetchAt_ during the fetch, so this block belongs to the old position;
        // queueing it would also overwrite the new fetchAt_.
        if (generation != generation_) {
            spare_.push_back(std::move(buffer));
            continue;  // the worker asked elsewhere meanwhile
        }
        // Queued even when empty: that is how the end or a failure reaches the worker.
        queue_.push_back(Block{at, std::move(buffer), 0, status});
        fetchAt_ = at + got;
        fetchedToEnd_ = got == 0 || status != SourceStatus::kData;
        if (workerWaitsData_) {
            workerWakes_.notify_one();
        }
    }
}

// The worker's side of the feed.
SourceStatus WorkAhead::Take(uint64_t position, uint8_t *buffer, size_t count, size_t *got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (cancel_) {
            return SourceStatus::kUnreachable;
        }
        // Blocks used up go back; a block that does not continue at
        // position means the cursor reads elsewhere (it starts again).
        while (!queue_.empty()) {
            Block &front = queue_.front();
            const uint64_t next = front.position + front.used;
            // A block at 4096 with 1000 bytes used continues only at 5096. An empty one matches at
            // its own position and is never used up.
            if (next == position && (front.used < front.data.size() || front.data.empty())) {
                break;
            }
            const bool stale = next != position;
            spare_.push_back(std::move(front.data));
            queue_.pop_front();
            // The blocks behind follow on from the stale one, so they go too, and clearing wanted_
            // makes the request below start afresh.
            if (stale) {
                for (Block &block : queue_) {
                    spare_.push_back(std::move(block.data));
                }
                queue_.clear();
                wanted_ = false;
            }
        }
        if (!queue_.empty()) {
            Block &front = queue_.front();
            // Left in the queue, so asking again at this position gives the same answer.
            if (front.data.empty()) {
                return front.status;  // the end, or a source that failed
            }
            const size_t n = std::min(count, front.data.size() - front.used);
            std::memcpy(buffer, front.data.data() + front.used, n);
            front.used += n;
            *got = n;
            if (hostWaits_) {
                hostWakes_.notify_one();  // room in the queue
            }
            return SourceStatus::kData;
        }
        if (!wanted_ || fetchAt_ != position) {
            wanted_ = true;
            fetchAt_ = position;
            fetchedToEnd_ = false;
            // Tells a fetch now under way in Service that its result is no longer wanted.
            ++generation_;
        }
        if (hostWaits_) {
            hostWakes_.notify_one();
        }
        workerWaitsData_ = true;
        workerWakes_.wait(lock, [&] { return cancel_ || !queue_.empty(); });
        workerWaitsData_ = false;
    }
}

uint64_t WorkAhead::KnownEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return knownEnd_;
}

void WorkAhead::Run() {
    // Named for top -H and profiles (at most 15 characters).
    pthread_setname_np(pthread_self(), "pngfilter-ahead");
    // Has to precede the first produce_, whose reads of the source are to arrive at Take on this
    // thread.
    CompressedSource::SetThreadFeed(this);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workerWaitsRoom_ = true;
        workerWakes_.wait(lock, [&] { return stop_ || Free() >= capacity_ / 4; });
        workerWaitsRoom_ = false;
        if (stop_) {
            break;
        }
        const size_t index = static_cast<size_t>(end_ % capacity_);
        // One contiguous stretch, at most a quarter of the ring, so the reader gets bytes, and
        // stop_ is looked at, after each piece. With a ring of 65536 and index 60000 it is at most
        // 5536.
        const size_t piece = std::min({capacity_ / 4, Free(), capacity_ - index});
        lock.unlock();
        size_t made = 0;
        bool more = false;
        try {
            // Runs unlocked: it writes only from end_ on, and the reader copies only what lies
            // before end_.
            more = produce_(ring_.get() + index, piece, &made);
        } catch (...) {
            more = false;  // the cursor is left as it stands; the host reads on without
        }
        lock.lock();
        // Counted before more is looked at, so the bytes of a last or failed call still reach the
        // reader.
        end_ += made;
        if (hostWaits_) {
            hostWakes_.notify_one();
        }
        if (!more) {
            break;
        }
    }
    // Set under the lock, after the last change of end_, so a reader that sees it can trust end_
    // as final.
    exited_ = true;
    hostWakes_.notify_all();
}

}  // namespace pngfilter::host
