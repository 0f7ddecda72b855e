// The threads that decode spans for one parallel cursor: a queue of span
// jobs taken in order by a fixed number of threads. The cursor's thread
// submits jobs and waits for each in turn; workers touch nothing but their
// job (its compressed bytes are its own copy).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel_inflate/span_decoder.h"

namespace pngfilter::host::parallel {

struct SpanJob {
    SpanTask task;
    SpanResult result;
    bool done = false;    // under the workers' lock
    bool failed = false;  // out of memory: the result is not to be used
};

class SpanWorkers {
public:
    // Throws std::system_error when no thread can be started.
    explicit SpanWorkers(unsigned threads);
    // Queued jobs are dropped; running ones finish first.
    ~SpanWorkers();
    SpanWorkers(const SpanWorkers &) = delete;
    SpanWorkers &operator=(const SpanWorkers &) = delete;

    void Submit(std::shared_ptr<SpanJob> job);
    // Blocks until the job (submitted) is done.
    void Wait(const SpanJob &job);
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable jobsWaiting_;
    std::condition_variable jobDone_;
    std::deque<std::shared_ptr<SpanJob>> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pngfilter::host::parallel
