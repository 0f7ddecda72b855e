// Busy threads, from /proc/self/task and each thread's CPU clock.
#include "busy_threads.h"

#include <time.h>

#include <filesystem>
#include <string>

namespace pngbench {
namespace {

// Linux's CPU-time clock of a thread of this process, by its id
// (MAKE_THREAD_CPUCLOCK(tid, CPUCLOCK_SCHED) of the kernel's headers); -1
// once the thread is gone.
int64_t CpuNanoseconds(long tid) {
    const auto clock = static_cast<clockid_t>((~tid) * 8 | 6);
    timespec time{};
    if (clock_gettime(clock, &time) != 0) return -1;
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

template <typename Visit>
void ForEachThread(Visit visit) {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        visit(std::stol(task.path().filename().string()));
    }
}

}  // namespace

void BusyThreads::Start() {
    start_.clear();
    ForEachThread([&](long tid) { start_[tid] = CpuNanoseconds(tid); });
}

int BusyThreads::Count() const {
    int busy = 0;
    ForEachThread([&](long tid) {
        const auto known = start_.find(tid);
        if (known == start_.end() || CpuNanoseconds(tid) > known->second) ++busy;
    });
    return busy;
}

}  // namespace pngbench
