#include "inflate/inflate_stream.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "inflate/usable_cores.h"
#include "module/host_error.h"
#if defined(PNGFILTER_HAVE_ISAL)
#include "inflate/isal_cursor.h"
#endif

namespace pngfilter::host {
namespace {

thread_local RequestContext *currentContext = nullptr;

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
    CursorFactory factory = &MakeZlibCursor;
    switch (options.inflater) {
        case InflateOptions::Inflater::kZlib: factory = &MakeZlibCursor; break;
        case InflateOptions::Inflater::kIsal:
#if defined(PNGFILTER_HAVE_ISAL)
            factory = &MakeIsalCursor;
            break;
#else
            throw HostError("this host library was built without ISA-L");
#endif
    }
    return new InflateStream(source, factory, options, std::move(report));
}

InflateStream::InflateStream(HostStream *source, CursorFactory factory,
                             const InflateOptions &options, std::shared_ptr<InflateReport> report)
    : source_(source),
      report_(std::move(report)),
      pool_(source_, factory, options, *report_),
      options_(options) {
    SetSlot(HOST_STREAM_REQUEST, reinterpret_cast<GenericRoutine>(&HandleStreamRequest));
}

InflateStream::~InflateStream() {
    if (ahead_ != nullptr) {
        ahead_->Stop(true);
    }
}

int32_t InflateStream::Close() {
    if (ahead_ != nullptr && ahead_->Running()) {
        // The cursor working ahead is not wanted any more.
        ahead_->Stop(true);
        pool_.Apply(aheadTally_);
        aheadCursor_.reset();
    }
    UpdateReport();
    report_->closed = true;
    delete this;
    return 0;
}

void InflateStream::UpdateReport() {
    report_->sourceReads = source_.Reads();
    report_->sourceSeeks = source_.Seeks();
    report_->sourceBytes = source_.BytesRead();
    if (pool_.EndsAt() != UINT64_MAX) {
        report_->decodedSize = pool_.EndsAt();
    }
    if (ahead_ != nullptr) {
        report_->aheadMemory = ahead_->MemoryBound();
    }
    report_->peakCursorMemory = std::max(report_->peakCursorMemory, pool_.MemoryUse());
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
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    // The reader's pace is timed only over the reads just before working
    // ahead could begin: small images make no clock calls.
    const bool timed = options_.workAhead && options_.threads == 0 &&
                       forwardBytes_ + wanted >= options_.workAheadAfter / 2 &&
                       (ahead_ == nullptr || !ahead_->Running());
    const int64_t began = timed ? Now() : 0;
    if (ahead_ != nullptr && ahead_->Running()) {
        if (!capped && ahead_->Serves(start)) {
            done = ahead_->Read(start, out, static_cast<size_t>(wanted));
            position_ = start + done;
            report_->farthest = std::max(report_->farthest, position_);
        }
        if (done < wanted || capped) {
            StopWorkAhead();  // elsewhere, or the worker went as far as it could
        }
    } else if (ahead_ != nullptr && !capped && ahead_->Holds(start)) {
        done = ahead_->Copy(start, out, static_cast<size_t>(wanted));
        position_ = start + done;
    }
    int32_t result = 0;
    if (done < wanted || capped) {
        uint32_t more = 0;
        result = ReadWithCursors(start + done, out + done, static_cast<size_t>(wanted - done),
                                 capped, &more);
        done += more;
    }
    *bytesRead = static_cast<uint32_t>(done);
    if (result == 0 && done == wanted) {
        MaybeWorkAhead(start, began);
    } else {
        forwardBytes_ = 0;
        inflateNanos_ = readerNanos_ = 0;
    }
    lastReadEnd_ = position_;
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
    }
    if (threads_ < 2) {
        return false;
    }
    // Working ahead adds a copy through the ring and the hand-overs; on a
    // reader that does little with each byte (palette rows, mostly) that
    // costs more than inflating beside it saves.
    return options_.threads != 0 ||
           static_cast<double>(readerNanos_) >=
               InflateOptions::kReaderShare * static_cast<double>(inflateNanos_);
}

void InflateStream::MaybeWorkAhead(uint64_t start, int64_t began) {
    const int64_t now = began != 0 ? Now() : 0;
    if (start != lastReadEnd_) {
        forwardBytes_ = 0;
        inflateNanos_ = readerNanos_ = 0;
    } else if (began != 0 && lastReadEndClock_ != 0) {
        readerNanos_ += began - lastReadEndClock_;
    }
    if (began != 0) {
        inflateNanos_ += now - began;
    }
    lastReadEndClock_ = now;
    forwardBytes_ += position_ - start;
    if (!options_.workAhead || forwardBytes_ < options_.workAheadAfter ||
        (ahead_ != nullptr && ahead_->Running()) || position_ >= pool_.EndsAt() ||
        position_ >= pool_.FailsAt()) {
        return;
    }
    if (!options_.workAheadOnStored && source_.BytesRead() * 10 >= position_ * 9) {
        return;
    }
    if (!WorkerPays()) {
        return;
    }
    // The cursor to carry on: the one where the ring's bytes end, when the
    // reader is inside them, else one standing at the reader.
    uint64_t from = ahead_ != nullptr && ahead_->Holds(position_) ? ahead_->End() : position_;
    aheadCursor_ = pool_.TakeAt(from);
    if (aheadCursor_ == nullptr) {
        return;
    }
    try {
        if (ahead_ == nullptr) {
            ahead_ = std::make_unique<WorkAhead>(source_, options_.workAheadBytes);
        }
        aheadStatus_ = CursorStatus::kOk;
        aheadThrew_ = false;
        ahead_->Begin(from, position_, [this](uint8_t *out, size_t count, size_t *produced) {
            try {
                aheadStatus_ = pool_.Inflate(*aheadCursor_, out, count, produced, aheadTally_);
            } catch (const std::exception &) {
                aheadThrew_ = true;  // the cursor may be unsound: it is dropped
                return false;
            }
            return aheadStatus_ == CursorStatus::kOk && aheadCursor_->cursor->Failure().empty();
        });
        ++report_->aheadStarts;
    } catch (const std::exception &) {
        // No thread or no ring: the cursors go on alone.
        pool_.Return(std::move(aheadCursor_));
    }
}

void InflateStream::StopWorkAhead() {
    ahead_->Stop(false);
    pool_.Apply(aheadTally_);
    std::unique_ptr<PooledCursor> pooled = std::move(aheadCursor_);
    if (aheadThrew_) {
        return;
    }
    if (!pooled->cursor->Failure().empty()) {
        // A read that reaches the damage fails, and reports it then.
        pool_.NoteFailure(pooled->cursor->Position(), pooled->cursor->Failure());
        return;
    }
    if (aheadStatus_ == CursorStatus::kEnd) {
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
    if (ahead_ != nullptr && ahead_->Running()) {
        StopWorkAhead();
    }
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
