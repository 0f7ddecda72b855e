// A cursor's span workers.
#include "parallel_inflate/workers.h"

#include <algorithm>

#include "parallel_inflate/worker_pool.h"

namespace pngfilter::host::parallel {

SpanWorkers::SpanWorkers(unsigned threads)
    : pool_(WorkerPool::Grown(threads)),
      client_(
          std::make_shared<WorkerPool::Client>(std::min(std::max(threads, 1u), pool_.Threads()))) {}

SpanWorkers::~SpanWorkers() {
    // Nothing of a decode that has ended goes on running: a host may fork,
    // exit or count its threads' work the moment it returns.
    pool_.Withdraw(*client_);
    pool_.WaitIdle(*client_);
}

void SpanWorkers::Submit(std::shared_ptr<SpanJob> job) {
    pool_.Submit(std::move(job), client_);
}

void SpanWorkers::Wait(const SpanJob &job) {
    pool_.Wait(job, *client_);
}

}  // namespace pngfilter::host::parallel
