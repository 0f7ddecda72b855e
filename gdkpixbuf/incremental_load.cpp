/*
 * Joins two threads through one mutex and one condition variable, so that a decoder that pulls its
 * input can live on bytes that are pushed. Feed appends bytes and End sets ended_; both then wait
 * in Pump until WorkerIdle finds the worker stuck or done. The worker goes through Run: the
 * header, a wait for target_, rows handed to TakeRow, then Finish, with ReadAt blocking where it
 * gets ahead of data still to come. Begin has to succeed before Feed or End, and the first failure
 * sticks: later calls report it again.
 */
#include "incremental_load.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "load_errors.h"
#include "pixbuf_options.h"

namespace pngfilter_gdk {
namespace {

// What the library calls a source of the caller's read callback.
constexpr char kSourceName[] = "the PNG image of the read callback";

}  // namespace

// Stop comes first because the worker uses the decoder, the kept bytes and, through target_, the
// pixbuf; none of them may go before it is joined.
IncrementalLoad::~IncrementalLoad() {
    Stop();
    pngfilter_decoder_free(decoder_);
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
    if (failure_ != nullptr) g_error_free(failure_);
    std::free(bytes_);
}

bool IncrementalLoad::Begin(GError **error) {
    decoder_ = pngfilter_decoder_new();
    if (decoder_ == nullptr) {
        SetError(error, PNGFILTER_ERROR_NO_MEMORY,
                 "There is not enough memory to load a PNG image.");
        return false;
    }
    // The total size is not known while bytes still arrive. This object is the reader's user
    // pointer, so it has to stay at one address for as long as the decoder lives.
    const int result = pngfilter_decoder_set_reader(decoder_, ReadAt, PNGFILTER_SIZE_UNKNOWN, this);
    if (result != 0) {
        SetError(error, result, pngfilter_decoder_message(decoder_));
        return false;
    }
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error &) {
        SetError(error, PNGFILTER_ERROR_NO_MEMORY,
                 "A thread to decode the PNG image could not be started (too many threads?).");
        return false;
    }
    return true;
}

// After a failure the new bytes are not kept; the stored error is simply given again.
bool IncrementalLoad::Feed(const guchar *bytes, size_t size, GError **error) {
    if (failure_ != nullptr) return Fail(nullptr, error);
    std::unique_lock lock(mutex_);
    if (!Append(bytes, size)) {
        // Stop takes the same mutex, which is not recursive, so the lock has to be released before
        // it.
        lock.unlock();
        GError *failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                      "There is not enough memory to keep the %zu bytes of "
                                      "the PNG image that arrived so far.",
                                      size_ + size);
        Stop();
        return Fail(failure, error);
    }
    changed_.notify_all();
    return Pump(lock, error);
}

bool IncrementalLoad::End(GError **error) {
    bool complete = false;
    if (failure_ == nullptr) {
        std::unique_lock lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        // A true return from Pump leaves the lock held, so state_ and result_ are read under it.
        complete = Pump(lock, error) && state_ == Worker::kDone && result_ == 0;
    }
    Stop();
    if (!complete) return Fail(nullptr, error);
    // The worker is joined by now, so this thread has the decoder to itself. ReadAt still serves
    // the kept bytes and cannot block, since ended_ is set.
    const pngfilter_facts *facts = nullptr;
    if (pngfilter_decoder_facts(decoder_, &facts) == 0 && facts != nullptr) {
        const FileBytes file{ReadAt, this};
        SetFileOptions(pixbuf_, *facts, file);
    }
    return true;
}

// Takes ownership of failure: it becomes failure_, or is freed when an earlier one is kept. The
// caller gets a copy, so failure_ stays valid for the next call. Always returns false, so that
// callers can return its result directly.
bool IncrementalLoad::Fail(GError *failure, GError **error) {
    if (failure_ == nullptr) {
        failure_ = failure != nullptr
                       ? failure
                       : g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                             "The PNG image could not be loaded.");
    } else if (failure != nullptr) {
        g_error_free(failure);
    }
    if (error != nullptr && *error == nullptr) *error = g_error_copy(failure_);
    return false;
}

bool IncrementalLoad::Append(const guchar *bytes, size_t size) {
    if (size == 0) return true;
    if (bytes == nullptr || size > SIZE_MAX - size_) return false;
    // Capacity starts at 65536 and doubles until the bytes fit: a first feed of 100000 bytes gives
    // 131072. Near SIZE_MAX, where doubling would wrap, the exact size is taken. When realloc
    // fails, the old block and its size stay as they were.
    if (size_ + size > capacity_) {
        size_t capacity = std::max<size_t>(capacity_, 65536);
        while (capacity < size_ + size)
            capacity = capacity > SIZE_MAX / 2 ? size_ + size : capacity * 2;
        void *grown = std::realloc(bytes_, capacity);
        if (grown == nullptr) return false;
        bytes_ = static_cast<unsigned char *>(grown);
        capacity_ = capacity;
    }
    std::memcpy(bytes_ + size_, bytes, size);
    size_ += size;
    return true;
}

// Can be called more than once: End and the destructor both do, and joinable() makes the second
// join a no-op. The lock is dropped before the join, as the worker needs the mutex to finish.
void IncrementalLoad::Stop() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
}

// Tells whether the worker can get no further without the program's thread; call it with mutex_
// held. The state alone is not enough, because a worker that was notified may not have woken yet.
// With wanted_ 110 and size_ 100 it is idle; once size_ reaches 120 it counts as busy, though
// state_ still says kWaitingForBytes.
bool IncrementalLoad::WorkerIdle() const {
    switch (state_) {
        case Worker::kDone: return true;
        case Worker::kWaitingForPixbuf: return target_.pixels == nullptr && !cancelled_;
        case Worker::kWaitingForBytes: return !ended_ && !cancelled_ && wanted_ > size_;
        case Worker::kRunning: return false;
    }
    return false;
}

// Expects the lock held. It is held again on a true return, but not when Prepare has failed.
bool IncrementalLoad::Pump(std::unique_lock<std::mutex> &lock, GError **error) {
    for (;;) {
        changed_.wait(lock, [this] { return WorkerIdle(); });
        if (state_ != Worker::kWaitingForPixbuf) break;
        const pngfilter_header header = header_;
        // The mutex is free while the program's callbacks run; the worker stays parked until
        // target_ or cancelled_ is set.
        lock.unlock();
        GError *failure = nullptr;
        const bool prepared = Prepare(header, &failure);
        lock.lock();
        if (!prepared) {
            cancelled_ = true;
            changed_.notify_all();
            lock.unlock();
            return Fail(failure, error);
        }
        target_ = TargetOf(pixbuf_);
        changed_.notify_all();
    }
    // These are copied under the lock for use after it is released. With 10 rows reported and 25
    // written, updated gets y 10 and height 15.
    const uint32_t from = rows_reported_, to = rows_written_;
    const bool done = state_ == Worker::kDone;
    const int result = result_;
    lock.unlock();
    if (to > from) {
        rows_reported_ = to;
        callbacks_.updated(pixbuf_, 0, int(from), gdk_pixbuf_get_width(pixbuf_), int(to - from),
                           callbacks_.user);
    }
    if (done && result != 0) {
        // The worker is done with the decoder: its sentence can be read here.
        GError *failure = nullptr;
        SetError(&failure, result, pngfilter_decoder_message(decoder_), kSourceName);
        lock.lock();
        return Fail(failure, error);
    }
    lock.lock();
    return true;
}

bool IncrementalLoad::Prepare(const pngfilter_header &header, GError **error) {
    if (!SizeTaken(header, error)) return false;
    // The callback takes signed ints, hence the clamp. It may change both values, but only a 0
    // matters here: the pixbuf is made from the header.
    int width = int(std::min<uint32_t>(header.width, G_MAXINT));
    int height = int(std::min<uint32_t>(header.height, G_MAXINT));
    callbacks_.size(&width, &height, callbacks_.user);
    if (width == 0 || height == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "Loading stopped: the program asked for the PNG image at a size "
                            "of 0 pixels.");
        return false;
    }
    pixbuf_ = NewPixbuf(header, Fill::kGrey, error);
    if (pixbuf_ == nullptr) return false;
    // The program sees the pixbuf before target_ is set, and so before the first decoded row is
    // written to it.
    callbacks_.prepared(pixbuf_, nullptr, callbacks_.user);
    return true;
}

void IncrementalLoad::Run() {
    pngfilter_header header{};
    int result = pngfilter_decoder_read_header(decoder_, &header);
    if (result == 0) {
        std::unique_lock lock(mutex_);
        header_ = header;
        state_ = Worker::kWaitingForPixbuf;
        changed_.notify_all();
        changed_.wait(lock, [this] { return target_.pixels != nullptr || cancelled_; });
        // A cancelled load skips the rows and ends with this result, even if target_ was set as
        // well.
        if (cancelled_) result = PNGFILTER_ERROR_STOPPED;
        state_ = Worker::kRunning;
    }
    if (result == 0) result = DecodeRows(decoder_, header, TakeRow, this);
    // The stored facts read on to the end of the file while the program still
    // feeds it, so that End finds them at hand.
    const pngfilter_facts *facts = nullptr;
    if (result == 0) pngfilter_decoder_facts(decoder_, &facts);
    Finish(result);
}

// Result and state change under one lock, so whoever sees kDone also sees the final result_. It is
// the worker's last step, after its last use of the decoder.
void IncrementalLoad::Finish(int result) {
    std::lock_guard lock(mutex_);
    result_ = result;
    state_ = Worker::kDone;
    changed_.notify_all();
}

int64_t IncrementalLoad::ReadAt(void *self, uint64_t offset, void *buffer, size_t size) {
    auto *load = static_cast<IncrementalLoad *>(self);
    // The count is returned as int64_t, so a larger request is cut to what that type can hold.
    size = std::min<size_t>(size, INT64_MAX);
    std::unique_lock lock(load->mutex_);
    for (;;) {
        const size_t have = load->size_;
        // Subtracting from have, once offset is known not to exceed it, avoids the overflow that
        // offset + size could have.
        const bool all_there = offset <= have && size <= have - offset;
        // This comes before the cancelled_ test on purpose: End reads through here after Stop has
        // set cancelled_. With 100 bytes kept, a read of 20 at offset 90 returns 10 if the data
        // has ended; otherwise it waits with wanted_ at 110.
        if (all_there || load->ended_) {
            if (offset >= have) return 0;
            const size_t n = all_there ? size : size_t(have - offset);
            if (n > 0) std::memcpy(buffer, load->bytes_ + offset, n);
            return int64_t(n);
        }
        if (load->cancelled_) return -1;
        load->state_ = Worker::kWaitingForBytes;
        load->wanted_ = size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
        load->changed_.notify_all();
        // The wait has no predicate: a wake-up for any reason goes round the loop, which tests
        // everything again.
        load->changed_.wait(lock);
        if (load->state_ == Worker::kWaitingForBytes) load->state_ = Worker::kRunning;
    }
}

int IncrementalLoad::TakeRow(void *self, uint32_t y, const unsigned char *row, size_t bytes) {
    auto *load = static_cast<IncrementalLoad *>(self);
    std::lock_guard lock(load->mutex_);
    if (load->cancelled_ || !WriteRow(load->target_, y, row, bytes)) return 1;
    // A count of rows, not an index: row 4 makes it 5. The maximum keeps it from going back if a
    // lower row comes later.
    load->rows_written_ = std::max(load->rows_written_, y + 1);
    return 0;
}

}  // namespace pngfilter_gdk
