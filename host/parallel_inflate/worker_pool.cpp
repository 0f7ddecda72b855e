// The process's span worker pool.
#include "parallel_inflate/worker_pool.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "parallel_inflate/workers.h"

namespace pngfilter::host::parallel {
namespace {

// The pool is made on first use and never destroyed: its threads wait on
// its queue until the process ends, and a static destructor would free the
// queue and its lock under them while exit runs. The pointer held here
// keeps it reachable, so leak checkers do not count it.
std::atomic<WorkerPool *> current{nullptr};

// A forked child's abandoned pools (those of its parent and their elders),
// reachable from here; only the child's one thread touches it, in the
// fork handler.
WorkerPool *abandoned = nullptr;

// The threads run this object's code until the process ends: a host that
// unloads the plugin this code came in (dlclose) would pull it from under
// them. Pins the object once, when the first thread starts; for the main
// program, which is never unloaded, the lookup just finds nothing.
void KeepCodeLoaded() {
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

// Registered when the library loads, before any thread of it exists.
const int WorkerPool::forkHandler_ =
    pthread_atfork(nullptr, nullptr, &WorkerPool::AfterForkInChild);

void WorkerPool::AfterForkInChild() {
    // Only the thread that forked goes on in the child: the pool's threads
    // (and any lock they held) stayed in the parent. The child leaves that
    // pool untouched and makes its own at its next cursor read.
    WorkerPool *parents = current.exchange(nullptr);
    if (parents == nullptr) return;
    parents->olderAbandoned_ = abandoned;
    abandoned = parents;
}

WorkerPool &WorkerPool::Grown(unsigned threads) {
    WorkerPool *pool = current.load(std::memory_order_acquire);
    if (pool == nullptr) {
        auto *fresh = new WorkerPool;
        if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) {
            pool = fresh;
        } else {
            delete fresh;  // another thread's came first; pool is that one
        }
    }
    pool->Grow(std::clamp(threads, 1u, kMostThreads));
    return *pool;
}

unsigned WorkerPool::ThreadsNow() {
    WorkerPool *pool = current.load(std::memory_order_acquire);
    return pool != nullptr ? pool->Threads() : 0;
}

void WorkerPool::Grow(unsigned threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_ == 0 && threads > 0) KeepCodeLoaded();
    while (threads_ < threads) {
        try {
            std::thread([this] { Run(); }).detach();
        } catch (...) {  // std::system_error, or std::bad_alloc
            if (threads_ == 0) throw;
            return;  // the threads there are will do
        }
        ++threads_;
    }
}

unsigned WorkerPool::Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

void WorkerPool::Submit(std::shared_ptr<SpanJob> job, std::shared_ptr<Client> client) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Entry{std::move(job), std::move(client)});
    }
    // A job that may not run yet is taken by the worker that finishes one
    // of its client's.
    jobsWaiting_.notify_one();
}

void WorkerPool::Wait(const SpanJob &job, Client &client) {
    std::unique_lock<std::mutex> lock(mutex_);
    client.jobDone.wait(lock, [&] { return job.done; });
}

void WorkerPool::Withdraw(const Client &client) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(queue_, [&](const Entry &entry) { return entry.client.get() == &client; });
}

void WorkerPool::WaitIdle(Client &client) {
    std::unique_lock<std::mutex> lock(mutex_);
    client.jobDone.wait(lock, [&] { return client.running == 0; });
}

void WorkerPool::Run() {
    // Named for top -H and profiles (at most 15 characters).
    pthread_setname_np(pthread_self(), "pngfilter-span");
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto next = queue_.end();
            jobsWaiting_.wait(lock, [&] {
                next = std::find_if(queue_.begin(), queue_.end(), [](const Entry &queued) {
                    return queued.client->running < queued.client->most;
                });
                return next != queue_.end();
            });
            entry = std::move(*next);
            queue_.erase(next);
            ++entry.client->running;
        }
        bool failed = false;
        try {
            DecodeSpan(entry.job->task, entry.job->result);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entry.job->failed = failed;
            entry.job->done = true;
            --entry.client->running;
        }
        // The entry holds the job and the client to here, even once the
        // cursor, woken by the count, has gone.
        entry.client->jobDone.notify_all();
    }
}

}  // namespace pngfilter::host::parallel
