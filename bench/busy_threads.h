// The threads of this process that ran since a starting point: those whose
// CPU time grew and those started since. Threads a library keeps waiting
// (the parallel inflater's pool, between decodes) do not count.
#pragma once

#include <cstdint>
#include <map>

namespace pngbench {

class BusyThreads {
public:
    // Notes every thread's CPU time now.
    void Start();
    // The threads that ran since Start and are still there.
    int Count() const;

private:
    std::map<long, int64_t> start_;  // thread id: nanoseconds of CPU time
};

}  // namespace pngbench
