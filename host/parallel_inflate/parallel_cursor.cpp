// The parallel inflate cursor.
#include "parallel_inflate/parallel_cursor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "inflate/adler.h"
#include "inflate/usable_cores.h"
#include "inflate/zlib_takeover.h"
#include "parallel_inflate/resolver.h"
#include "parallel_inflate/workers.h"

namespace pngfilter::host {
namespace {

using parallel::ResolveMarkers;
using parallel::SpanJob;
using parallel::SpanWorkers;
using parallel::Window;

std::atomic<unsigned> chosenThreads{0};

// The sources one of whose cursors has workers: one per decoded stream, so
// that the cursors of an interlaced image's passes do not each bring a pool.
std::mutex sourcesMutex;
std::set<const CompressedSource *> sourcesWithWorkers;

bool ClaimWorkers(const CompressedSource *source) {
    std::lock_guard<std::mutex> lock(sourcesMutex);
    return sourcesWithWorkers.insert(source).second;
}

void ReleaseWorkers(const CompressedSource *source) {
    std::lock_guard<std::mutex> lock(sourcesMutex);
    sourcesWithWorkers.erase(source);
}

struct ZlibEnd {
    void operator()(z_stream *zs) const {
        inflateEnd(zs);
        delete zs;
    }
};
using RawStream = std::unique_ptr<z_stream, ZlibEnd>;

class ParallelCursor final : public InflateCursor {
public:
    ParallelCursor(CompressedSource &source, const ParallelConfig &config)
        : source_(&source), input_(source), config_(config), window_(std::make_unique<Window>()) {
        if (config_.threads == 0) config_.threads = DefaultParallelThreads();
        config_.spanBytes = std::max<size_t>(config_.spanBytes, 1024);
        config_.chunkBytes =
            std::max<size_t>(config_.chunkBytes, 2 * parallel::kWindowBytes + 1024);
        config_.jobsPerThread = std::max(config_.jobsPerThread, 1u);
    }

    // A clone stands where it was made before it has inflated up to there.
    uint64_t Position() const override { return std::max(Reached(), skipTo_); }
    ParallelCounts Counts() const { return counts_; }

    CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) override {
        *produced = 0;
        // A clone first inflates again, unseen, up to where it was made.
        while (Reached() < skipTo_) {
            std::vector<uint8_t> scratch(64 * 1024);
            size_t skipped = 0;
            const size_t ask =
                static_cast<size_t>(std::min<uint64_t>(scratch.size(), skipTo_ - Reached()));
            if (Inner(scratch.data(), ask, &skipped) != CursorStatus::kOk) {
                if (failure_.empty() && !fallback_) failure_ = kCannotResume;
                return CursorStatus::kFailed;
            }
        }
        return Inner(out, count, produced);
    }

    const std::string &Failure() const override {
        return fallback_ ? fallback_->Failure() : failure_;
    }

    std::unique_ptr<InflateCursor> Clone(bool withInput) const override {
        if (fallback_) return fallback_->Clone(withInput);
        // The clone reads the compressed data again from the start, keeping
        // only what follows its boundary, and inflates from that boundary.
        // Clones inflate with zlib alone: they serve the other places of the
        // stream (an interlaced image's passes, a checkpoint), and workers
        // for each would multiply threads and memory.
        auto clone = std::make_unique<ParallelCursor>(*source_, config_);
        clone->alone_ = true;
        if (mode_ == Mode::kHeader) return clone;
        clone->mode_ = mode_ == Mode::kTrailer || mode_ == Mode::kEnd ? mode_ : Mode::kBoundary;
        clone->bit_ = bit_;
        *clone->window_ = *window_;
        clone->position_ = anchorPosition_;
        clone->adler_ = anchorAdler_;
        clone->anchorPosition_ = anchorPosition_;
        clone->anchorAdler_ = anchorAdler_;
        clone->skipTo_ = position_;
        clone->dropBelow_ = bit_ / 8;
        clone->nextSpan_ = (bit_ / 8 / config_.spanBytes + 1) * config_.spanBytes;
        return clone;
    }

    size_t MemoryUse() const override {
        size_t bytes = sizeof(*this) + sizeof(Window) + input_.MemoryUse();
        for (const Piece &piece : pieces_) bytes += piece.bytes.size();
        // Jobs count at their bounds: workers may be filling them.
        for (const auto &job : jobs_) bytes += job->task.data.size() + job->task.maxBytes;
        if (current_) bytes += current_->task.data.size() + current_->task.maxBytes;
        bytes += spare_.size() * config_.chunkBytes;
        if (seq_) bytes += 7 * 1024 + parallel::kWindowBytes;  // zlib's state and window
        return bytes + (fallback_ ? fallback_->MemoryUse() : 0);
    }

private:
    enum class Mode { kHeader, kBoundary, kChunk, kSeq, kTrailer, kEnd };

    struct Piece {
        uint64_t position = 0;
        std::vector<uint8_t> bytes;
        uint64_t End() const { return position + bytes.size(); }
    };

    static constexpr size_t kRunOnBytes = 128 * 1024;
    static constexpr size_t kSpareBuffers = 1;
    // Spans in a row that did not fit before the workers are given up on:
    // data without dynamic blocks (stored, fixed) or with blocks larger
    // than a span's room.
    static constexpr unsigned kMissesToGiveUp = 4;

    uint64_t Reached() const { return fallback_ ? fallback_->Position() : position_; }

    static constexpr const char *kCannotResume =
        "the compressed image data cannot be inflated again up to where it was left";

    CursorStatus Inner(uint8_t *out, size_t count, size_t *produced) {
        *produced = 0;
        if (fallback_) return fallback_->Produce(out, count, produced);
        if (!failure_.empty()) return CursorStatus::kFailed;
        try {
            while (*produced < count) {
                switch (mode_) {
                    case Mode::kHeader:
                        if (!StartStream()) return HandOver(out, count, produced);
                        break;
                    case Mode::kBoundary:
                        if (!AtBoundary()) return HandOver(out, count, produced);
                        break;
                    case Mode::kChunk: CopyChunk(out, count, produced); break;
                    case Mode::kSeq:
                        if (!Sequential(out, count, produced)) {
                            return HandOver(out, count, produced);
                        }
                        break;
                    case Mode::kTrailer:
                        if (!TrailerMatches()) return HandOver(out, count, produced);
                        mode_ = Mode::kEnd;
                        break;
                    case Mode::kEnd: return CursorStatus::kEnd;
                }
            }
        } catch (const std::bad_alloc &) {
            return HandOver(out, count, produced);
        } catch (const std::system_error &) {
            return HandOver(out, count, produced);  // no thread could be started
        }
        return CursorStatus::kOk;
    }

    // The two header bytes; false for a stream this cursor leaves to zlib
    // (damaged, a dictionary, a window other than 32 KiB).
    bool StartStream() {
        FetchTo(2);
        if (fetched_ < 2) return false;
        const unsigned cmf = ByteAt(0), flg = ByteAt(1);
        if (((cmf << 8) | flg) % 31 != 0 || cmf != 0x78 || (flg & 0x20) != 0) return false;
        SetBoundary(16, Mode::kBoundary);
        return true;
    }

    void SetBoundary(uint64_t bit, Mode mode) {
        bit_ = bit;
        anchorPosition_ = position_;
        anchorAdler_ = adler_;
        mode_ = mode;
    }

    // Reads the source up to compressed position end, or to its end.
    void FetchTo(uint64_t end) {
        while (fetched_ < end && !inputEnded_) {
            if (input_.Available() == 0) {
                input_.Refill();
                if (input_.Available() == 0) {
                    inputEnded_ = true;
                    break;
                }
            }
            const size_t n = input_.Available();
            const uint64_t at = input_.Position();
            if (at + n > dropBelow_) {
                pieces_.push_back(
                    Piece{at, std::vector<uint8_t>(input_.Data(), input_.Data() + n)});
            }
            input_.Consume(n);
            fetched_ = at + n;
        }
    }

    const Piece *PieceAt(uint64_t position) const {
        for (const Piece &piece : pieces_) {
            if (piece.position <= position && position < piece.End()) return &piece;
        }
        return nullptr;
    }

    uint8_t ByteAt(uint64_t position) const {
        const Piece *piece = PieceAt(position);
        return piece->bytes[position - piece->position];
    }

    void CopyRange(uint64_t from, uint64_t to, std::vector<uint8_t> &into) const {
        into.resize(to - from);
        for (const Piece &piece : pieces_) {
            const uint64_t a = std::max(from, piece.position), b = std::min(to, piece.End());
            if (a < b)
                std::memcpy(into.data() + (a - from), &piece.bytes[a - piece.position], b - a);
        }
    }

    // Drops the compressed pieces nothing needs again.
    void Trim() {
        // Spans yet to come are cut from the pieces, unless none will be.
        const uint64_t next = Scheduling() ? nextSpan_ : UINT64_MAX;
        uint64_t need = std::min(bit_ / 8, next);
        if (mode_ == Mode::kSeq) need = std::min(seqByte_, next);
        if (mode_ == Mode::kChunk) need = std::min(current_->result.end / 8, next);
        while (!pieces_.empty() && pieces_.front().End() <= need) pieces_.pop_front();
    }

    bool Scheduling() const { return !alone_ && misses_ < kMissesToGiveUp; }

    void Schedule() {
        if (!Scheduling()) return;
        if (!claimed_) {
            claimed_ = ClaimWorkers(source_);
            alone_ = !claimed_;
            if (alone_) return;
        }
        if (!workers_) workers_ = std::make_unique<SpanWorkers>(config_.threads);
        const size_t most = size_t{workers_->Threads()} * config_.jobsPerThread + 1;
        while (jobs_.size() < most) {
            // Spans shrink as the data compresses better, so that a span's
            // decoded bytes fit in a chunk.
            const size_t span = static_cast<size_t>(
                std::clamp(static_cast<double>(config_.chunkBytes) / (3 * ratio_),
                           static_cast<double>(std::min<size_t>(config_.spanBytes, 4096)),
                           static_cast<double>(config_.spanBytes)));
            const uint64_t start = nextSpan_;
            // The decode runs on to a block boundary beyond the span.
            const uint64_t end = start + span + kRunOnBytes;
            FetchTo(end);
            if (fetched_ <= start) break;
            auto job = std::make_shared<SpanJob>();
            parallel::SpanTask &task = job->task;
            task.base = start;
            CopyRange(start, std::min<uint64_t>(end, fetched_), task.data);
            task.knownStart = start == 0;
            task.searchFrom = start == 0 ? 16 : start * 8;
            task.searchTo = task.endBit = (start + span) * 8;
            task.maxBytes = config_.chunkBytes;
            if (!spare_.empty()) {
                task.buffer = std::move(spare_.back());
                spare_.pop_back();
            }
            nextSpan_ = start + span;
            jobs_.push_back(job);
            workers_->Submit(std::move(job));
        }
    }

    // Keeps a finished span's buffer for a later span.
    void Recycle(SpanJob &job) {
        if (job.result.buffer && spare_.size() < kSpareBuffers) {
            spare_.push_back(std::move(job.result.buffer));
        }
    }

    // The span that starts at bit, once its worker is done; null when none
    // does (yet). Drops the spans that cannot start there or later.
    SpanJob *SpanAt(uint64_t bit) {
        while (!jobs_.empty()) {
            SpanJob &job = *jobs_.front();
            if (job.task.searchTo <= bit) {
                jobs_.pop_front();
                continue;
            }
            if (bit < job.task.searchFrom) return nullptr;
            workers_->Wait(job);
            const parallel::SpanResult &result = job.result;
            if (!job.failed && result.found && result.start == bit) return &job;
            if (!job.failed && result.found && result.start > bit) return nullptr;
            Recycle(job);
            jobs_.pop_front();
            ++counts_.spansDropped;
            ++misses_;
        }
        return nullptr;
    }

    // At a block boundary with the window known: takes the span that
    // starts here, or inflates on from here.
    bool AtBoundary() {
        Schedule();
        if (SpanAt(bit_) != nullptr) {
            if (TakeChunk()) return true;
            jobs_.pop_front();
            ++counts_.spansDropped;
        }
        return StartSequential();
    }

    bool TakeChunk() {
        parallel::SpanResult &result = jobs_.front()->result;
        auto *resolved = reinterpret_cast<uint8_t *>(result.Marked());
        if (result.markedCount > 0 &&
            !ResolveMarkers(result.Marked(), result.markedCount, *window_, resolved)) {
            return false;  // reaches before the data: zlib says so below
        }
        chunkAdler_ = static_cast<uint32_t>(
            adler32_combine(Adler32(adler_, resolved, result.markedCount), result.plainAdler,
                            static_cast<z_off_t>(result.plainCount)));
        current_ = std::move(jobs_.front());
        jobs_.pop_front();
        ++counts_.spansTaken;
        misses_ = 0;
        const double compressed = static_cast<double>(result.end - result.start) / 8 + 1;
        ratio_ = std::max(1.0, static_cast<double>(result.Decoded()) / compressed);
        chunkDone_ = 0;
        mode_ = Mode::kChunk;
        Schedule();
        return true;
    }

    void CopyChunk(uint8_t *out, size_t count, size_t *produced) {
        parallel::SpanResult &result = current_->result;
        const auto *resolved = reinterpret_cast<const uint8_t *>(result.Marked());
        const size_t total = result.Decoded();
        while (chunkDone_ < total && *produced < count) {
            const uint8_t *from = chunkDone_ < result.markedCount
                                      ? resolved + chunkDone_
                                      : result.Plain() + (chunkDone_ - result.markedCount);
            const size_t left = chunkDone_ < result.markedCount ? result.markedCount - chunkDone_
                                                                : total - chunkDone_;
            const size_t n = std::min(left, count - *produced);
            std::memcpy(out + *produced, from, n);
            chunkDone_ += n;
            *produced += n;
            position_ += n;
        }
        if (chunkDone_ < total) return;
        if (result.markedCount > 0) window_->Append(resolved, result.markedCount);
        if (result.plainCount > 0) window_->Append(result.Plain(), result.plainCount);
        adler_ = chunkAdler_;
        SetBoundary(result.end, result.final ? Mode::kTrailer : Mode::kBoundary);
        Recycle(*current_);
        current_.reset();
        Trim();
    }

    // zlib from the boundary, with the window; false where the input for
    // it is missing.
    bool StartSequential() {
        const uint64_t byte = bit_ / 8;
        const int used = static_cast<int>(bit_ % 8);
        FetchTo(byte + 1);
        if (used != 0 && fetched_ <= byte) return false;
        RawStream zs(new z_stream{});
        if (inflateInit2(zs.get(), -15) != Z_OK) {
            zs.release();  // nothing to end
            throw std::bad_alloc();
        }
        const Window &window = *window_;
        if (window.Valid() > 0) {
            inflateSetDictionary(zs.get(), window.Bytes() + parallel::kWindowBytes - window.Valid(),
                                 static_cast<uInt>(window.Valid()));
        }
        seqByte_ = byte;
        if (used != 0) {
            inflatePrime(zs.get(), 8 - used, ByteAt(byte) >> used);
            ++seqByte_;
        }
        seq_ = std::move(zs);
        mode_ = Mode::kSeq;
        return true;
    }

    bool Sequential(uint8_t *out, size_t count, size_t *produced) {
        z_stream &zs = *seq_;
        FetchTo(seqByte_ + 1);
        const Piece *piece = PieceAt(seqByte_);
        const auto offered =
            static_cast<uInt>(piece ? std::min<uint64_t>(piece->End() - seqByte_, UINT32_MAX) : 0);
        zs.next_in =
            piece ? const_cast<Bytef *>(&piece->bytes[seqByte_ - piece->position]) : nullptr;
        zs.avail_in = offered;
        const auto room = static_cast<uInt>(std::min<size_t>(count - *produced, UINT32_MAX));
        zs.next_out = out + *produced;
        zs.avail_out = room;
        const int rc = inflate(&zs, Z_BLOCK);
        const uInt consumed = offered - zs.avail_in;
        const size_t made = room - zs.avail_out;
        seqByte_ += consumed;
        if (zs.avail_in == 0) Trim();
        counts_.sequentialBytes += made;
        adler_ = Adler32(adler_, out + *produced, made);
        *produced += made;
        position_ += made;
        const uint64_t at = seqByte_ * 8 - static_cast<uint64_t>(zs.data_type & 63);
        if (rc == Z_STREAM_END) {
            seq_.reset();
            SetBoundary(at, Mode::kTrailer);
            return true;
        }
        if (rc == Z_BUF_ERROR && made == 0 && consumed == 0 && piece == nullptr) return false;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        if ((zs.data_type & 128) != 0) AtSequentialBoundary(at);
        return true;
    }

    // Inflating alone reached a block boundary: a span that starts here
    // takes over.
    void AtSequentialBoundary(uint64_t at) {
        Schedule();
        if (SpanAt(at) == nullptr) return;
        std::vector<uint8_t> window(parallel::kWindowBytes);
        uInt length = 0;
        inflateGetDictionary(seq_.get(), window.data(), &length);
        window_->Set(window.data(), length);
        seq_.reset();
        SetBoundary(at, Mode::kBoundary);
        Trim();
    }

    bool TrailerMatches() {
        const uint64_t at = (bit_ + 7) / 8;
        FetchTo(at + 4);
        if (fetched_ < at + 4) return false;
        uint32_t stored = 0;
        for (uint64_t i = 0; i < 4; ++i) stored = stored << 8 | ByteAt(at + i);
        return stored == adler_;
    }

    // Damaged or cut-short data, or no memory or thread: zlib inflates
    // again from the start up to where this cursor stands and goes on from
    // there, so bytes and failure are exactly zlib's.
    CursorStatus HandOver(uint8_t *out, size_t count, size_t *produced) {
        counts_.handedOver = true;
        jobs_.clear();
        current_.reset();
        workers_.reset();
        seq_.reset();
        pieces_.clear();
        CursorStatus status = CursorStatus::kFailed;
        if (TakeOverWithZlib(*source_, position_, &fallback_, out, count, produced, &status)) {
            // Damage right behind the last byte asked for fails the next
            // call, not this one (zlib's cursor does the same).
            return *produced == count ? CursorStatus::kOk : status;
        }
        // Without zlib, what this cursor has delivered stands.
        failure_ = kCannotResume;
        return *produced == count ? CursorStatus::kOk : CursorStatus::kFailed;
    }

    CompressedSource *source_;
    CursorInput input_;
    ParallelConfig config_;

    std::deque<Piece> pieces_;  // compressed bytes read and still needed
    uint64_t fetched_ = 0;      // compressed position the reads reached
    uint64_t dropBelow_ = 0;    // bytes before it are not kept (a clone's start)
    bool inputEnded_ = false;

    std::deque<std::shared_ptr<SpanJob>> jobs_;  // submitted, in span order
    uint64_t nextSpan_ = 0;                      // compressed position of the next span
    double ratio_ = 1;                  // decoded bytes per compressed byte of the last span taken
    std::shared_ptr<SpanJob> current_;  // the span being delivered
    size_t chunkDone_ = 0;
    uint32_t chunkAdler_ = 1;                         // the checksum once current_ is delivered
    std::vector<std::unique_ptr<uint16_t[]>> spare_;  // decoded-data buffers to reuse

    Mode mode_ = Mode::kHeader;
    uint64_t position_ = 0;
    uint32_t adler_ = 1;
    // The last block boundary taken: its bit, the window there (kept while
    // a span or zlib goes on from it), and position and checksum there.
    uint64_t bit_ = 0;
    std::unique_ptr<Window> window_;
    uint64_t anchorPosition_ = 0;
    uint32_t anchorAdler_ = 1;
    uint64_t skipTo_ = 0;

    RawStream seq_;
    uint64_t seqByte_ = 0;  // compressed position of zlib's next input byte

    std::unique_ptr<InflateCursor> fallback_;
    std::string failure_;
    ParallelCounts counts_;
    bool alone_ = false;    // no workers: a clone, or the stream has a cursor with them
    bool claimed_ = false;  // this cursor holds its stream's workers
    unsigned misses_ = 0;   // spans dropped since one was taken
    // When it goes, its queued jobs are taken out and its running ones
    // waited for.
    std::unique_ptr<SpanWorkers> workers_;

public:
    ~ParallelCursor() override {
        workers_.reset();
        if (claimed_) ReleaseWorkers(source_);
    }
};

}  // namespace

unsigned DefaultParallelThreads() {
    return std::clamp(UsableCores(), 1u, 4u);
}

ParallelCounts CountsOf(const InflateCursor &cursor) {
    const auto *parallel = dynamic_cast<const ParallelCursor *>(&cursor);
    return parallel != nullptr ? parallel->Counts() : ParallelCounts{};
}

void SetParallelThreads(unsigned threads) {
    chosenThreads.store(threads);
}

std::unique_ptr<InflateCursor> MakeParallelCursor(CompressedSource &source) {
    ParallelConfig config;
    config.threads = chosenThreads.load();
    return MakeParallelCursor(source, config);
}

std::unique_ptr<InflateCursor> MakeParallelCursor(CompressedSource &source,
                                                  const ParallelConfig &config) {
    return std::make_unique<ParallelCursor>(source, config);
}

}  // namespace pngfilter::host
