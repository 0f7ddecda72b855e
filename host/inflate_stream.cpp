/*
 * Serves a decoded view of a compressed source as a host stream with read, seek and tell. A
 * request handler finds the calling thread's RequestContext for options and report, then creates a
 * stream owning one forward-only cursor. Seeking only moves position_; the next Read brings the
 * cursor there, rewinding it when it stands too far on and discarding bytes when it stands short.
 * The report is shared, so results stay readable after the stream has deleted itself in Close.
 */
#include "inflate_stream.h"

#include <algorithm>
#include <new>

#include "host_error.h"

namespace pngfilter::host {
namespace {

thread_local RequestContext *currentContext = nullptr;

}  // namespace

RequestContext::RequestContext(InflateOptions options)
    : options_(options), report_(std::make_shared<InflateReport>()), previous_(currentContext) {
    // Contexts nest per thread: previous_ took the outer one in the initializer list, before this
    // line replaces it. They must therefore be destroyed in reverse order, on the thread that made
    // them.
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
    std::unique_ptr<InflateCursor> cursor;
    switch (options.inflater) {
        case InflateOptions::Inflater::kZlib: cursor = MakeZlibCursor(source); break;
    }
    // The stream owns itself from here on: Close() deletes it, so the handle must not be used
    // afterwards.
    return new InflateStream(std::move(cursor), std::move(report));
}

InflateStream::InflateStream(std::unique_ptr<InflateCursor> cursor,
                             std::shared_ptr<InflateReport> report)
    : cursor_(std::move(cursor)), report_(std::move(report)) {
    // The decoded stream answers stream requests too, through the same handler.
    SetSlot(HOST_STREAM_REQUEST, reinterpret_cast<GenericRoutine>(&HandleStreamRequest));
}

int32_t InflateStream::Close() {
    report_->closed = true;
    delete this;
    return 0;
}

InflateCursor *InflateStream::CursorFor(uint64_t position) {
    // Only a cursor standing past position is rewound; one standing short is returned as it is,
    // and Read skips the gap.
    if (cursor_->Position() > position) {
        ++report_->rewinds;
        if (!cursor_->Rewind()) {
            if (report_->failure.empty()) {
                report_->failure = cursor_->Failure();
            }
            return nullptr;
        }
    }
    return cursor_.get();
}

CursorStatus InflateStream::Produce(InflateCursor &cursor, uint8_t *out, size_t count,
                                    size_t *produced) {
    CursorStatus status = cursor.Produce(out, count, produced);
    // Counts skipped and repeated bytes as well: reading 1000 bytes, seeking to 0 and reading them
    // again adds 2000, while farthest stays at 1000.
    report_->bytesInflated += *produced;
    if (status == CursorStatus::kFailed) {
        // Remembers the earliest decoded position at which inflating failed, so Read can refuse
        // from there on without inflating again. Positions before it can still be read after a
        // seek back.
        failsAt_ = std::min(failsAt_, cursor.Position());
        if (report_->failure.empty()) {
            report_->failure = cursor.Failure();
        }
    }
    return status;
}

int32_t InflateStream::Read(void *buffer, int32_t count, uint32_t *bytesRead) {
    *bytesRead = 0;
    if (count <= 0) {
        return 0;
    }
    uint64_t start = position_;
    uint64_t wanted = static_cast<uint64_t>(count);
    bool capped = false;
    // A read crossing the limit is cut short: with 10 bytes left, a request for 100 delivers up to
    // 10, then reports failure unless the data ended first.
    if (start + wanted > kMaxPosition) {
        wanted = kMaxPosition - start;
        capped = true;
    }
    if (start >= failsAt_) {
        return kStreamFailed;
    }
    InflateCursor *cursor = CursorFor(start);
    if (cursor == nullptr) {
        return kStreamFailed;
    }
    if (cursor->Position() < start) {
        size_t skipped = 0;
        // A null buffer discards the bytes. position_ is untouched if the skip fails or meets the
        // end, so Tell still gives the place sought.
        CursorStatus status = Produce(*cursor, nullptr, start - cursor->Position(), &skipped);
        if (status == CursorStatus::kFailed) {
            return kStreamFailed;
        }
        if (status == CursorStatus::kEnd) {
            return 0;  // the position lies beyond the end of the data
        }
    }
    size_t produced = 0;
    CursorStatus status =
        Produce(*cursor, static_cast<uint8_t *>(buffer), static_cast<size_t>(wanted), &produced);
    *bytesRead = static_cast<uint32_t>(produced);
    // Moves on by what was really produced, even on failure: the caller may get bytes and
    // kStreamFailed from the same call.
    position_ = start + produced;
    report_->farthest = std::max(report_->farthest, position_);
    if (status == CursorStatus::kFailed || (capped && status == CursorStatus::kOk)) {
        return kStreamFailed;
    }
    return 0;
}

int32_t InflateStream::Seek(uint16_t origin, int32_t offset) {
    if (origin == 0) {
        // The offset is taken as unsigned, so that positions past 2 GiB can be reached: -1 means
        // 4294967295.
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

int32_t InflateStream::Tell(uint32_t *position) {
    *position = static_cast<uint32_t>(position_);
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
    // Create may throw, so *result is written only once the stream exists.
    InflateStream *stream = InflateStream::Create(open->source, options, shared);
    *result = stream->Handle();
    report.refusal.clear();
    return 0;
}

}  // namespace

int32_t HandleStreamRequest(HostStream **result, uint32_t code, void *block,
                            uint32_t /*one*/) noexcept {
    // Two layers keep exceptions from leaving this noexcept function: the inner one records the
    // reason in the report, the outer one covers failures in making the report or storing that
    // reason.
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
