// One parallel cursor's share of the process's span workers
// (worker_pool.h): the cursor's thread submits span jobs to the shared
// queue and waits for each in turn. A job is self-contained: its compressed
// bytes are its own copy and its buffers its own, held by shared_ptr, so a
// worker touches nothing of the cursor; a cursor that goes waits for its
// jobs being decoded, so that no work of an ended decode runs on.
#pragma once

#include <memory>

#include "parallel_inflate/span_decoder.h"
#include "parallel_inflate/worker_pool.h"

namespace pngfilter::host::parallel {

struct SpanJob {
    SpanTask task;
    SpanResult result;
    bool done = false;    // under the pool's lock
    bool failed = false;  // out of memory: the result is not to be used
};

class SpanWorkers {
public:
    // Grows the pool to threads (as far as it can); at most that many of
    // this cursor's jobs run at once. Throws std::system_error when no
    // thread can be started at all.
    explicit SpanWorkers(unsigned threads);
    // Takes this cursor's queued jobs out and waits for its running ones.
    ~SpanWorkers();
    SpanWorkers(const SpanWorkers &) = delete;
    SpanWorkers &operator=(const SpanWorkers &) = delete;

    void Submit(std::shared_ptr<SpanJob> job);
    // Blocks until the job (submitted) is done.
    void Wait(const SpanJob &job);
    // The threads this cursor's jobs may run on at once.
    unsigned Threads() const { return client_->most; }

private:
    WorkerPool &pool_;
    // A job being decoded holds it too, so that it outlives the cursor.
    std::shared_ptr<WorkerPool::Client> client_;
};

}  // namespace pngfilter::host::parallel
