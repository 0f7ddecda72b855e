#include "inflate/inflate_stream.h"

#include <algorithm>
#include <new>

#include "module/host_error.h"
#if defined(PNGFILTER_HAVE_ISAL)
#include "inflate/isal_cursor.h"
#endif

namespace pngfilter::host {
namespace {

thread_local RequestContext *currentContext = nullptr;

constexpr size_t kScratchBytes = 64 * 1024;
constexpr uint32_t kFreeClones = 16;
constexpr uint64_t kBytesPerClone = 64 * 1024;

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
      factory_(factory),
      maxCursors_(std::max<uint32_t>(options.maxCursors, 1)),
      checkpoints_(options.checkpointInterval, options.checkpointBudget),
      report_(std::move(report)),
      options_(options) {
    // The first cursor is made now, so that an inflater that cannot be set
    // up refuses the request instead of failing every read.
    Adopt(factory_(source_), nullptr);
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
        Apply(aheadTally_);
        aheadLive_.reset();
    }
    UpdateReport();
    report_->closed = true;
    delete this;
    return 0;
}

InflateStream::Live &InflateStream::Adopt(std::unique_ptr<InflateCursor> cursor, const Live *keep) {
    if (cursors_.size() >= maxCursors_) {
        auto oldest = cursors_.end();
        for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
            if (&*it != keep && (oldest == cursors_.end() || it->lastUse < oldest->lastUse)) {
                oldest = it;
            }
        }
        if (oldest != cursors_.end()) {
            cursors_.erase(oldest);
            ++report_->evictions;
        }
    }
    uint64_t due = checkpoints_.DueAt(cursor->Position());
    cursors_.push_back(Live{std::move(cursor), clock_, false, due});
    report_->peakCursors = std::max(report_->peakCursors, static_cast<uint32_t>(cursors_.size()));
    return cursors_.back();
}

// A clone costs about as much as inflating some tens of KiB; a reader that
// skips forward a little at every read would pay for one each time. So a
// few are free, and then one per kBytesPerClone inflated.
bool InflateStream::CloneAllowed() const {
    return maxCursors_ >= 2 && clones_ < kFreeClones + bytesInflated_ / kBytesPerClone;
}

InflateStream::Live &InflateStream::CursorFor(uint64_t position) {
    Live *nearest = nullptr;
    for (Live &live : cursors_) {
        uint64_t at = live.cursor->Position();
        if (at <= position &&
            (nearest == nullptr || at > nearest->cursor->Position() ||
             (at == nearest->cursor->Position() && live.lastUse > nearest->lastUse))) {
            nearest = &live;
        }
    }
    const InflateCursor *checkpoint = checkpoints_.AtOrBefore(position);
    if (nearest != nullptr &&
        (checkpoint == nullptr || checkpoint->Position() <= nearest->cursor->Position())) {
        if (nearest->atReadEnd && nearest->cursor->Position() < position && CloneAllowed()) {
            try {
                std::unique_ptr<InflateCursor> clone = nearest->cursor->Clone(true);
                ++clones_;
                ++report_->clones;
                return Adopt(std::move(clone), nearest);
            } catch (const std::exception &) {
                // Short of memory: without a clone, the place this cursor
                // leaves costs more later.
            }
        }
        return *nearest;
    }
    if (checkpoint != nullptr) {
        std::unique_ptr<InflateCursor> resumed = checkpoint->Clone(false);
        ++report_->restores;
        return Adopt(std::move(resumed), nullptr);
    }
    std::unique_ptr<InflateCursor> fresh = factory_(source_);
    ++report_->rewinds;
    return Adopt(std::move(fresh), nullptr);
}

void InflateStream::Apply(Tally &tally) {
    report_->bytesInflated += tally.bytes;
    report_->checkpoints += tally.checkpoints;
    report_->thinned += tally.thinned;
    report_->peakCheckpointMemory =
        std::max(report_->peakCheckpointMemory, tally.peakCheckpointMemory);
    tally = Tally{};
}

void InflateStream::Checkpoint(const InflateCursor &cursor, bool savePoint, Tally &tally) {
    if (!cursor.Failure().empty()) {
        return;
    }
    if (checkpoints_.Holds(cursor.Position())) {
        if (savePoint) {
            checkpoints_.MarkSavePoint(cursor.Position());
        }
        return;
    }
    try {
        tally.thinned += static_cast<uint32_t>(checkpoints_.Add(cursor.Clone(false), savePoint));
        ++tally.checkpoints;
        tally.peakCheckpointMemory =
            std::max<uint64_t>(tally.peakCheckpointMemory, checkpoints_.MemoryUse());
    } catch (const std::exception &) {
        // Short of memory: checkpoints only save work, and reads go on
        // without this one.
    }
}

CursorStatus InflateStream::Inflate(Live &live, uint8_t *out, size_t count, size_t *produced,
                                    Tally &tally) {
    *produced = 0;
    InflateCursor &cursor = *live.cursor;
    if (out == nullptr && scratch_ == nullptr) {
        scratch_.reset(new uint8_t[kScratchBytes]);
    }
    while (*produced < count) {
        uint64_t at = cursor.Position();
        if (at >= live.checkpointDue) {
            uint64_t due = checkpoints_.DueAt(at);
            if (due > at) {
                live.checkpointDue = due;  // another cursor left one on the way
            } else {
                // Even when the budget keeps none here, the next try is an
                // interval away.
                Checkpoint(cursor, false, tally);
                live.checkpointDue = at + checkpoints_.Interval();
            }
        }
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(count - *produced, live.checkpointDue - at));
        uint8_t *target = out != nullptr ? out + *produced : scratch_.get();
        if (out == nullptr) {
            piece = std::min(piece, kScratchBytes);
        }
        size_t made = 0;
        CursorStatus status = cursor.Produce(target, piece, &made);
        *produced += made;
        bytesInflated_ += made;
        tally.bytes += made;
        if (status != CursorStatus::kOk || !cursor.Failure().empty()) {
            return status;
        }
    }
    return CursorStatus::kOk;
}

void InflateStream::Settle(Live &live) {
    InflateCursor &cursor = *live.cursor;
    if (!cursor.Failure().empty()) {
        failsAt_ = std::min(failsAt_, cursor.Position());
        if (report_->failure.empty()) {
            report_->failure = cursor.Failure();
        }
    } else if (cursor.Position() < endsAt_) {
        return;
    }
    cursors_.remove_if([&](const Live &l) { return &l == &live; });
}

void InflateStream::UpdateReport() {
    report_->sourceReads = source_.Reads();
    report_->sourceSeeks = source_.Seeks();
    report_->sourceBytes = source_.BytesRead();
    if (endsAt_ != UINT64_MAX) {
        report_->decodedSize = endsAt_;
    }
    uint64_t memory = 0;
    for (const Live &live : cursors_) {
        memory += live.cursor->MemoryUse();
    }
    if (ahead_ != nullptr) {
        report_->aheadMemory = ahead_->MemoryBound();
    }
    report_->peakCursorMemory = std::max(report_->peakCursorMemory, memory);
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
        MaybeWorkAhead(start);
    } else {
        forwardBytes_ = 0;
    }
    lastReadEnd_ = position_;
    UpdateReport();
    return result;
}

int32_t InflateStream::ReadWithCursors(uint64_t start, uint8_t *out, size_t count, bool capped,
                                       uint32_t *bytesRead) {
    *bytesRead = 0;
    position_ = start;
    if (start >= failsAt_) {
        if (report_->failure.empty()) {
            report_->failure = aheadFailure_;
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

void InflateStream::MaybeWorkAhead(uint64_t start) {
    if (start != lastReadEnd_) {
        forwardBytes_ = 0;
    }
    forwardBytes_ += position_ - start;
    if (!options_.workAhead || forwardBytes_ < options_.workAheadAfter ||
        (ahead_ != nullptr && ahead_->Running()) || position_ >= endsAt_ || position_ >= failsAt_) {
        return;
    }
    if (!options_.workAheadOnStored && source_.BytesRead() * 10 >= position_ * 9) {
        return;
    }
    // The cursor to carry on: the one where the ring's bytes end, when the
    // reader is inside them, else one standing at the reader.
    uint64_t from = ahead_ != nullptr && ahead_->Holds(position_) ? ahead_->End() : position_;
    auto it = std::find_if(cursors_.begin(), cursors_.end(), [&](const Live &live) {
        return live.cursor->Position() == from && live.cursor->Failure().empty();
    });
    if (it == cursors_.end()) {
        return;
    }
    try {
        if (ahead_ == nullptr) {
            ahead_ = std::make_unique<WorkAhead>(source_, options_.workAheadBytes);
        }
        aheadLive_ = std::make_unique<Live>(std::move(*it));
        cursors_.erase(it);
        aheadStatus_ = CursorStatus::kOk;
        aheadThrew_ = false;
        ahead_->Begin(from, position_, [this](uint8_t *out, size_t count, size_t *produced) {
            try {
                aheadStatus_ = Inflate(*aheadLive_, out, count, produced, aheadTally_);
            } catch (const std::exception &) {
                aheadThrew_ = true;  // the cursor may be unsound: it is dropped
                return false;
            }
            return aheadStatus_ == CursorStatus::kOk && aheadLive_->cursor->Failure().empty();
        });
        ++report_->aheadStarts;
    } catch (const std::exception &) {
        // No thread or no ring: the cursors go on alone.
        if (aheadLive_ != nullptr) {
            cursors_.push_back(std::move(*aheadLive_));
            aheadLive_.reset();
        }
    }
}

void InflateStream::StopWorkAhead() {
    ahead_->Stop(false);
    Apply(aheadTally_);
    std::unique_ptr<Live> live = std::move(aheadLive_);
    if (aheadThrew_) {
        return;
    }
    if (!live->cursor->Failure().empty()) {
        // A read that reaches the damage fails, and reports it then.
        failsAt_ = std::min(failsAt_, live->cursor->Position());
        aheadFailure_ = live->cursor->Failure();
        return;
    }
    if (aheadStatus_ == CursorStatus::kEnd) {
        endsAt_ = live->cursor->Position();
    }
    live->atReadEnd = live->cursor->Position() == position_;
    live->lastUse = clock_;
    if (cursors_.size() >= maxCursors_) {
        auto oldest =
            std::min_element(cursors_.begin(), cursors_.end(),
                             [](const Live &a, const Live &b) { return a.lastUse < b.lastUse; });
        cursors_.erase(oldest);
        ++report_->evictions;
    }
    cursors_.push_back(std::move(*live));
    Settle(cursors_.back());
}

int32_t InflateStream::ReadAt(uint64_t start, uint8_t *out, size_t count, bool capped,
                              uint32_t *bytesRead) {
    if (start >= endsAt_) {
        return 0;  // the position lies beyond the end of the data
    }
    Live &live = CursorFor(start);
    Tally tally;
    ++clock_;
    live.lastUse = clock_;
    live.atReadEnd = false;
    CursorStatus status = CursorStatus::kOk;
    if (live.cursor->Position() < start) {
        size_t skipped = 0;
        status = Inflate(live, nullptr, static_cast<size_t>(start - live.cursor->Position()),
                         &skipped, tally);
    }
    size_t produced = 0;
    if (status == CursorStatus::kOk && live.cursor->Failure().empty()) {
        status = Inflate(live, out, count, &produced, tally);
    }
    Apply(tally);
    if (status == CursorStatus::kEnd) {
        endsAt_ = live.cursor->Position();
    }
    live.atReadEnd = produced > 0;
    *bytesRead = static_cast<uint32_t>(produced);
    position_ = start + produced;
    report_->farthest = std::max(report_->farthest, position_);
    bool failed = !live.cursor->Failure().empty() && produced < count;
    Settle(live);
    if (failed || status == CursorStatus::kFailed || (capped && status == CursorStatus::kOk)) {
        return kStreamFailed;
    }
    return 0;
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
    Tally tally;
    for (const Live &live : cursors_) {
        if (live.atReadEnd && live.lastUse > lastTell_) {
            Checkpoint(*live.cursor, true, tally);
        }
    }
    Apply(tally);
    lastTell_ = clock_;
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
