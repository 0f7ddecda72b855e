#include "inflate/inflate_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "inflate/inflater_choice.h"
#include "inflate/usable_cores.h"
#include "module/host_error.h"
#include "parallel_inflate/parallel_cursor.h"
#if defined(PNGFILTER_HAVE_ISAL)
#include "inflate/isal_cursor.h"
#endif

namespace pngfilter::host {
namespace {

thread_local RequestContext *currentContext = nullptr;

// A stopped lane that served a read within this many reads is not given to
// another cursor: the reader is likely to come back to it.
constexpr uint64_t kLaneRest = 16;

// Streams of the process inflating with the parallel inflater now: an
// automatic choice leaves the workers to the one that has them.
std::atomic<uint32_t> parallelStreams{0};

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RequestContext::RequestContext(InflateOptions options)
    : options_(options), report_(std::make_shared<InflateReport>()), previous_(currentContext) {
    currentContext = this;
}

RequestContext::~RequestContext() {
    currentContext = previous_;
}

RequestContext *RequestContext::Current() {
    return currentContext;
}

InflateStream *InflateStream::Create(HostStream *source, const InflateOptions &options,
                                     std::shared_ptr<InflateReport> report) {
    InflateOptions chosen = options;
    if (options.inflater == InflateOptions::Inflater::kAuto) {
        // The cores are only counted where the data could want them; those
        // other work keeps busy are not counted.
        const uint32_t cores = ParallelPaysFor(options.hint) ? IdleCores() : 1;
        chosen.inflater = ChooseInflater(options, cores, parallelStreams.load() > 0);
    }
    CursorFactory factory = &MakeZlibCursor;
    switch (chosen.inflater) {
        case InflateOptions::Inflater::kAuto:  // resolved above
        case InflateOptions::Inflater::kZlib: factory = &MakeZlibCursor; break;
        case InflateOptions::Inflater::kIsal:
#if defined(PNGFILTER_HAVE_ISAL)
            factory = &MakeIsalCursor;
            break;
#else
            throw HostError("this host library was built without ISA-L");
#endif
        case InflateOptions::Inflater::kParallel: factory = &MakeParallelCursor; break;
    }
    // The parallel cursor inflates ahead on its own workers: a ring would
    // only add a copy and its memory.
    if (chosen.inflater == InflateOptions::Inflater::kParallel) chosen.workAhead = false;
    return new InflateStream(source, factory, chosen, std::move(report));
}

InflateStream::InflateStream(HostStream *source, CursorFactory factory,
                             const InflateOptions &options, std::shared_ptr<InflateReport> report)
    : source_(source),
      report_(std::move(report)),
      pool_(source_, factory, options, *report_),
      options_(options) {
    SetSlot(HOST_STREAM_REQUEST, reinterpret_cast<GenericRoutine>(&HandleStreamRequest));
    report_->inflater = InflaterName(options_.inflater);
    if (options_.inflater == InflateOptions::Inflater::kParallel) {
        ++parallelStreams;
    }
}

InflateStream::~InflateStream() {
    StopAll(true);
    if (options_.inflater == InflateOptions::Inflater::kParallel) {
        --parallelStreams;
    }
}

int32_t InflateStream::Close() {
    // The cursors working ahead are not wanted any more.
    StopAll(true);
    UpdateReport();
    report_->closed = true;
    delete this;
    return 0;
}

void InflateStream::StopAll(bool cancel) {
    for (const std::unique_ptr<Lane> &lane : lanes_) {
        if (!lane->ahead->Running()) {
            continue;
        }
        if (cancel) {
            lane->ahead->Stop(true);
            pool_.Apply(lane->tally);
            lane->cursor.reset();
        } else {
            Stop(*lane);
        }
    }
}

void InflateStream::UpdateReport() {
    report_->sourceReads = source_.Reads();
    report_->sourceSeeks = source_.Seeks();
    report_->sourceBytes = source_.BytesRead();
    if (pool_.EndsAt() != UINT64_MAX) {
        report_->decodedSize = pool_.EndsAt();
    }
    if (!lanes_.empty()) {
        uint64_t memory = 0;
        for (const std::unique_ptr<Lane> &lane : lanes_) {
            memory += lane->ahead->MemoryBound();
        }
        report_->aheadMemory = memory;
    }
    report_->peakCursorMemory = std::max(report_->peakCursorMemory, pool_.MemoryUse());
}

InflateStream::Lane *InflateStream::LaneServing(uint64_t position) {
    // Rings of several passes may reach the position; the one whose bytes
    // begin nearest before it is that pass's.
    Lane *serving = nullptr;
    uint64_t from = 0;
    for (const std::unique_ptr<Lane> &lane : lanes_) {
        if (lane->ahead->Running() && lane->ahead->Serves(position)) {
            const uint64_t kept = lane->ahead->KeptFrom();
            if (serving == nullptr || kept > from) {
                serving = lane.get();
                from = kept;
            }
        }
    }
    return serving;
}

int32_t InflateStream::Read(void *buffer, int32_t count, uint32_t *bytesRead) {
    *bytesRead = 0;
    if (count <= 0) {
        return 0;
    }
    uint64_t start = position_;
    uint64_t wanted = static_cast<uint64_t>(count);
    bool capped = false;
    if (start + wanted > kMaxPosition) {
        wanted = kMaxPosition - start;
        capped = true;
    }
    ++reads_;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    Lane *serving = capped ? nullptr : LaneServing(start);
    // The reader's pace is timed only once working ahead could begin, and
    // not on reads a worker serves: small images make no clock calls.
    const bool timed = options_.workAhead && options_.threads == 0 && serving == nullptr &&
                       !judgedStored_ && bytesRead_ + wanted >= options_.workAheadAfter / 2;
    const int64_t began = timed ? Now() : 0;
    if (capped) {
        StopAll(false);
    } else if (serving != nullptr) {
        serving->lastUse = reads_;
        done = serving->ahead->Read(start, out, static_cast<size_t>(wanted));
        position_ = start + done;
        report_->farthest = std::max(report_->farthest, position_);
        if (done < wanted) {
            Stop(*serving);  // the worker went as far as it could
        }
    } else {
        for (const std::unique_ptr<Lane> &lane : lanes_) {
            if (!lane->ahead->Running() && lane->ahead->Holds(start)) {
                done = lane->ahead->Copy(start, out, static_cast<size_t>(wanted));
                position_ = start + done;
                lane->lastUse = reads_;
                break;
            }
        }
    }
    int32_t result = 0;
    if (done < wanted || capped) {
        uint32_t more = 0;
        result = ReadWithCursors(start + done, out + done, static_cast<size_t>(wanted - done),
                                 capped, &more);
        done += more;
    }
    *bytesRead = static_cast<uint32_t>(done);
    bytesRead_ += done;
    if (result == 0 && done == wanted) {
        MaybeWorkAhead(began);
    } else {
        inflateNanos_ = readerNanos_ = 0;
        lastReadEndClock_ = 0;
    }
    UpdateReport();
    return result;
}

int32_t InflateStream::ReadWithCursors(uint64_t start, uint8_t *out, size_t count, bool capped,
                                       uint32_t *bytesRead) {
    *bytesRead = 0;
    position_ = start;
    if (start >= pool_.FailsAt()) {
        if (report_->failure.empty()) {
            report_->failure = pool_.PendingFailure();
        }
        return kStreamFailed;
    }
    int32_t result = kStreamFailed;
    try {
        result = ReadAt(start, out, count, capped, bytesRead);
    } catch (const std::exception &error) {
        if (report_->failure.empty()) {
            report_->failure =
                std::string("the image data cannot be decompressed: ") +
                (dynamic_cast<const std::bad_alloc *>(&error) != nullptr ? "out of memory"
                                                                         : error.what());
        }
    }
    return result;
}

int32_t InflateStream::ReadAt(uint64_t start, uint8_t *out, size_t count, bool capped,
                              uint32_t *bytesRead) {
    if (start >= pool_.EndsAt()) {
        return 0;  // the position lies beyond the end of the data
    }
    PooledCursor &pooled = pool_.For(start);
    InflateTally tally;
    pooled.lastUse = pool_.Tick();
    pooled.atReadEnd = false;
    const bool continues = pooled.cursor->Position() == start;
    CursorStatus status = CursorStatus::kOk;
    if (pooled.cursor->Position() < start) {
        size_t skipped = 0;
        status =
            pool_.Inflate(pooled, nullptr, static_cast<size_t>(start - pooled.cursor->Position()),
                          &skipped, tally);
    }
    size_t produced = 0;
    if (status == CursorStatus::kOk && pooled.cursor->Failure().empty()) {
        status = pool_.Inflate(pooled, out, count, &produced, tally);
    }
    pool_.Apply(tally);
    if (status == CursorStatus::kEnd) {
        pool_.NoteEnd(pooled.cursor->Position());
    }
    pooled.atReadEnd = produced > 0;
    pooled.forward = (continues ? pooled.forward : 0) + produced;
    *bytesRead = static_cast<uint32_t>(produced);
    position_ = start + produced;
    report_->farthest = std::max(report_->farthest, position_);
    bool failed = !pooled.cursor->Failure().empty() && produced < count;
    pool_.Settle(pooled);
    if (failed || status == CursorStatus::kFailed || (capped && status == CursorStatus::kOk)) {
        return kStreamFailed;
    }
    return 0;
}

bool InflateStream::WorkerPays() {
    if (threads_ == 0) {
        threads_ = options_.threads != 0 ? options_.threads : UsableCores();
        // A worker per thread beside the host's; counted from the cores, two
        // or three of them get a worker each: only the passes of an
        // interlaced image use more than one, and their reader spends much
        // of its time waiting for them.
        const bool perCore = options_.threads == 0 && threads_ >= 2;
        maxLanes_ = std::min(perCore ? threads_ : threads_ - 1, InflateOptions::kMostThreads - 1);
    }
    if (maxLanes_ == 0) {
        return false;
    }
    if (!options_.workAheadOnStored) {
        // Judged while no worker runs (a worker's input would count against
        // bytes it has not reported yet), and over a few refills of input,
        // which the source is read in; until then, no worker.
        bool running = false;
        for (const std::unique_ptr<Lane> &lane : lanes_) {
            running = running || lane->ahead->Running();
        }
        if (!running) {
            const bool enough = report_->bytesInflated >= 4 * CursorInput::kRefillBytes;
            stored_ = !enough || source_.BytesRead() * 10 >= report_->bytesInflated * 9;
            judgedStored_ = enough && stored_;
        }
        if (stored_) {
            return false;
        }
    }
    // Working ahead adds a copy through the ring and the hand-overs; on a
    // reader that does little with each byte (palette rows, mostly) that
    // costs more than inflating beside it saves.
    return options_.threads != 0 ||
           static_cast<double>(readerNanos_) >=
               InflateOptions::kReaderShare * static_cast<double>(inflateNanos_);
}

void InflateStream::MaybeWorkAhead(int64_t began) {
    if (began != 0) {
        const int64_t now = Now();
        if (lastReadEndClock_ != 0) {
            readerNanos_ += began - lastReadEndClock_;
        }
        inflateNanos_ += now - began;
        lastReadEndClock_ = now;
    } else {
        lastReadEndClock_ = 0;
    }
    if (!options_.workAhead || position_ >= pool_.EndsAt() || position_ >= pool_.FailsAt() ||
        LaneServing(position_) != nullptr) {
        return;
    }
    if (bytesRead_ < options_.workAheadAfter || !WorkerPays()) {
        return;
    }
    uint64_t cursorAt = position_;
    Lane *lane = LaneFor(position_, &cursorAt);
    if (lane == nullptr) {
        return;
    }
    std::unique_ptr<PooledCursor> cursor = pool_.TakeAt(cursorAt);
    if (cursor != nullptr) {
        Begin(*lane, std::move(cursor), cursorAt);
    }
}

InflateStream::Lane *InflateStream::LaneFor(uint64_t position, uint64_t *cursorAt) {
    // A stopped lane whose bytes reach the reader goes on from their end.
    for (const std::unique_ptr<Lane> &lane : lanes_) {
        if (!lane->ahead->Running() && lane->ahead->Continues(position)) {
            *cursorAt = lane->ahead->End();
            const PooledCursor *cursor = pool_.At(*cursorAt);
            return cursor != nullptr && cursor->forward >= options_.workAheadAfter ? lane.get()
                                                                                   : nullptr;
        }
    }
    *cursorAt = position;
    const PooledCursor *cursor = pool_.At(position);
    if (cursor == nullptr || cursor->forward < options_.workAheadAfter) {
        return nullptr;
    }
    if (lanes_.size() < maxLanes_) {
        // One lane has the whole ring; several (the passes of an interlaced
        // image, read by clones of the first cursor) share the memory of
        // one, in smaller blocks of input.
        const bool shared = maxLanes_ > 1 && report_->clones > 0;
        const size_t ring = shared ? options_.workAheadBytes / 8 : options_.workAheadBytes;
        const size_t block = shared ? WorkAhead::kBlockBytes / 8 : WorkAhead::kBlockBytes;
        auto lane = std::make_unique<Lane>();
        lane->ahead = std::make_unique<WorkAhead>(source_, ring, block);
        lanes_.push_back(std::move(lane));
        return lanes_.back().get();
    }
    // Else the least recently used lane, unless it served a read lately:
    // the reader is likely to come back to it (one pass of several, say).
    Lane *oldest = nullptr;
    for (const std::unique_ptr<Lane> &lane : lanes_) {
        if (lane->lastUse + kLaneRest <= reads_ &&
            (oldest == nullptr || lane->lastUse < oldest->lastUse)) {
            oldest = lane.get();
        }
    }
    if (oldest != nullptr && oldest->ahead->Running()) {
        Stop(*oldest);  // its cursor stays in the pool where the worker left it
    }
    return oldest;
}

void InflateStream::Begin(Lane &lane, std::unique_ptr<PooledCursor> cursor, uint64_t cursorAt) {
    lane.cursor = std::move(cursor);
    lane.status = CursorStatus::kOk;
    lane.threw = false;
    lane.lastUse = reads_;
    Lane *self = &lane;
    try {
        lane.ahead->Begin(
            cursorAt, position_, [this, self](uint8_t *out, size_t count, size_t *produced) {
                try {
                    self->status = pool_.Inflate(*self->cursor, out, count, produced, self->tally);
                } catch (const std::exception &) {
                    self->threw = true;  // the cursor may be unsound: it is dropped
                    return false;
                }
                return self->status == CursorStatus::kOk && self->cursor->cursor->Failure().empty();
            });
        ++report_->aheadStarts;
    } catch (const std::exception &) {
        // No thread or no ring: the cursors go on alone.
        pool_.Return(std::move(lane.cursor));
    }
}

void InflateStream::Stop(Lane &lane) {
    lane.ahead->Stop(false);
    pool_.Apply(lane.tally);
    std::unique_ptr<PooledCursor> pooled = std::move(lane.cursor);
    if (lane.threw) {
        return;
    }
    if (!pooled->cursor->Failure().empty()) {
        // A read that reaches the damage fails, and reports it then.
        pool_.NoteFailure(pooled->cursor->Position(), pooled->cursor->Failure());
        return;
    }
    if (lane.status == CursorStatus::kEnd) {
        pool_.NoteEnd(pooled->cursor->Position());
    }
    pooled->atReadEnd = pooled->cursor->Position() == position_;
    pooled->lastUse = pool_.Clock();
    pool_.Return(std::move(pooled));
}

int32_t InflateStream::Seek(uint16_t origin, int32_t offset) {
    if (origin == 0) {
        position_ = static_cast<uint32_t>(offset);
        return 0;
    }
    if (origin == 1) {
        int64_t target = static_cast<int64_t>(position_) + offset;
        if (target < 0 || static_cast<uint64_t>(target) > kMaxPosition) {
            return kStreamFailed;
        }
        position_ = static_cast<uint64_t>(target);
        return 0;
    }
    return kStreamFailed;
}

// The filter tells only to take a save point, and a return to it reads on
// from where each cursor used since the last tell stands: each leaves a
// checkpoint there.
int32_t InflateStream::Tell(uint32_t *position) {
    *position = static_cast<uint32_t>(position_);
    StopAll(false);
    pool_.LeaveSavePoints(lastTell_);
    lastTell_ = pool_.Clock();
    UpdateReport();
    return 0;
}

namespace {

// Request 19 proper; may throw.
int32_t OpenDecodedStream(HostStream **result, uint32_t code, void *block, InflateReport &report,
                          const InflateOptions &options,
                          const std::shared_ptr<InflateReport> &shared) {
    ++report.requests;
    if (result == nullptr) {
        report.refusal = "the request gave no place for the stream";
        return kStreamFailed;
    }
    if (code != STREAM_REQUEST_DECODED) {
        report.refusal = "request " + std::to_string(code) + " is not one this host offers";
        return kStreamFailed;
    }
    auto *open = static_cast<StreamOpenBlock *>(block);
    if (open == nullptr || open->source == nullptr) {
        report.refusal = "the request named no source stream";
        return kStreamFailed;
    }
    InflateStream *stream = InflateStream::Create(open->source, options, shared);
    *result = stream->Handle();
    report.refusal.clear();
    return 0;
}

}  // namespace

int32_t HandleStreamRequest(HostStream **result, uint32_t code, void *block,
                            uint32_t /*one*/) noexcept {
    try {
        RequestContext *context = RequestContext::Current();
        std::shared_ptr<InflateReport> report =
            context != nullptr ? context->Report() : std::make_shared<InflateReport>();
        InflateOptions options = context != nullptr ? context->Options() : InflateOptions{};
        try {
            return OpenDecodedStream(result, code, block, *report, options, report);
        } catch (const std::exception &error) {
            report->refusal = error.what();
        }
    } catch (...) {
        // Nothing more can be recorded; the request is refused all the same.
    }
    return kStreamFailed;
}

}  // namespace pngfilter::host
