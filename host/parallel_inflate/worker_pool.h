// The threads that decode span jobs for every parallel cursor of the
// process: one queue, taken in order by threads started at the first
// cursor's first read and added when a cursor asks for more than there are
// (at most kMostThreads). They are never stopped: a process that decodes
// many images starts them once. A forked child, which has none of its
// parent's threads, gets a pool of its own at its first use.
//
// Each cursor is a client of the pool with a thread count of its own: at
// most that many of its jobs run at once, taken in the order they came
// among the clients' jobs that may run. Jobs are self-contained
// (workers.h): a worker holds a job's shared_ptr and its client's,
// nothing else of the cursor.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pngfilter::host::parallel {

struct SpanJob;

class WorkerPool {
public:
    static constexpr unsigned kMostThreads = 64;

    // The process's pool with at least threads threads (at most
    // kMostThreads), or with as many as could be started. Throws
    // std::system_error when it has none at all.
    static WorkerPool &Grown(unsigned threads);
    // The threads of this process's pool; 0 before the first cursor read.
    static unsigned ThreadsNow();

    // One cursor's share, under the pool's lock.
    struct Client {
        explicit Client(unsigned threads) : most(threads) {}
        std::condition_variable jobDone;
        unsigned running = 0;  // its jobs being decoded
        const unsigned most;   // at once, at most
    };

    // Queues job; client's jobDone is notified when it is done.
    void Submit(std::shared_ptr<SpanJob> job, std::shared_ptr<Client> client);
    // Blocks until the job (submitted for client) is done.
    void Wait(const SpanJob &job, Client &client);
    // Takes out client's queued jobs; running ones go on.
    void Withdraw(const Client &client);
    // Blocks until none of client's jobs is being decoded.
    void WaitIdle(Client &client);
    unsigned Threads();

private:
    struct Entry {
        std::shared_ptr<SpanJob> job;
        std::shared_ptr<Client> client;
    };

    WorkerPool() = default;
    static void AfterForkInChild();
    static const int forkHandler_;
    void Grow(unsigned threads);
    void Run();

    std::mutex mutex_;
    std::condition_variable jobsWaiting_;
    std::deque<Entry> queue_;
    unsigned threads_ = 0;
    // In a forked child: the pool abandoned before this one.
    WorkerPool *olderAbandoned_ = nullptr;
};

}  // namespace pngfilter::host::parallel
