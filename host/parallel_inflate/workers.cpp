// The span workers.
#include "parallel_inflate/workers.h"

#include <new>

namespace pngfilter::host::parallel {

SpanWorkers::SpanWorkers(unsigned threads) {
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        jobsWaiting_.notify_all();
        for (std::thread &thread : threads_) thread.join();
        throw;
    }
}

SpanWorkers::~SpanWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    jobsWaiting_.notify_all();
    for (std::thread &thread : threads_) thread.join();
}

void SpanWorkers::Submit(std::shared_ptr<SpanJob> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    jobsWaiting_.notify_one();
}

void SpanWorkers::Wait(const SpanJob &job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobDone_.wait(lock, [&] { return job.done; });
}

void SpanWorkers::Run() {
    for (;;) {
        std::shared_ptr<SpanJob> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobsWaiting_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        bool failed = false;
        try {
            DecodeSpan(job->task, job->result);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->failed = failed;
            job->done = true;
        }
        jobDone_.notify_all();
    }
}

}  // namespace pngfilter::host::parallel
