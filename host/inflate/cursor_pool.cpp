/*
 * Chooses or makes the cursor for each read, then limits how many stay and where checkpoints are
 * left. For() returns a cursor at or before the position, Inflate() carries it forward in pieces
 * that stop where a checkpoint is due, and Settle() drops it once it has failed or reached the
 * end. Work is counted in the caller's tally and reaches the report and the clone allowance only
 * through Apply(). Cursors live in a std::list, so references to the others survive an insertion
 * or an erase.
 */
#include "inflate/cursor_pool.h"

#include <algorithm>
#include <exception>

namespace pngfilter::host {
namespace {

constexpr size_t kScratchBytes = 64 * 1024;
constexpr uint32_t kFreeClones = 16;
constexpr uint64_t kBytesPerClone = 64 * 1024;

}  // namespace

CursorPool::CursorPool(CompressedSource &source, CursorFactory factory,
                       const InflateOptions &options, InflateReport &report)
    : source_(source),
      factory_(factory),
      report_(report),
      maxCursors_(std::max<uint32_t>(options.maxCursors, 1)),
      checkpoints_(options.checkpointInterval, options.checkpointBudget) {
    Adopt(factory_(source_), nullptr);
}

void CursorPool::MakeRoom(const PooledCursor *keep) {
    if (cursors_.size() < maxCursors_) {
        return;
    }
    auto oldest = cursors_.end();
    for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
        // The strict comparison makes the earliest in the list go when several share the same
        // lastUse. When keep is the only cursor nothing is erased, and the pool then grows past
        // its limit.
        if (&*it != keep && (oldest == cursors_.end() || it->lastUse < oldest->lastUse)) {
            oldest = it;
        }
    }
    if (oldest != cursors_.end()) {
        cursors_.erase(oldest);
        ++report_.evictions;
    }
}

PooledCursor &CursorPool::Adopt(std::unique_ptr<InflateCursor> cursor, const PooledCursor *keep) {
    MakeRoom(keep);
    uint64_t due = 0;
    {
        std::lock_guard<std::mutex> lock(checkpointLock_);
        due = checkpoints_.DueAt(cursor->Position());
    }
    // Stamped with the current clock, so a cursor just added does not look like the least recently
    // used one before it has served a read.
    cursors_.push_back(PooledCursor{std::move(cursor), clock_, false, due, 0});
    report_.peakCursors = std::max(report_.peakCursors, static_cast<uint32_t>(cursors_.size()));
    return cursors_.back();
}

const PooledCursor *CursorPool::At(uint64_t position) const {
    for (const PooledCursor &pooled : cursors_) {
        if (pooled.cursor->Position() == position && pooled.cursor->Failure().empty()) {
            return &pooled;
        }
    }
    return nullptr;
}

std::unique_ptr<PooledCursor> CursorPool::TakeAt(uint64_t position) {
    auto it = std::find_if(cursors_.begin(), cursors_.end(), [&](const PooledCursor &pooled) {
        return pooled.cursor->Position() == position && pooled.cursor->Failure().empty();
    });
    if (it == cursors_.end()) {
        return nullptr;
    }
    // Moving the entry changes the address of the PooledCursor but not of the InflateCursor it
    // owns. References to the old entry are dead after the erase.
    auto taken = std::make_unique<PooledCursor>(std::move(*it));
    cursors_.erase(it);
    return taken;
}

void CursorPool::Return(std::unique_ptr<PooledCursor> pooled) {
    MakeRoom(nullptr);
    cursors_.push_back(std::move(*pooled));
    Settle(cursors_.back());
}

// A clone costs about as much as inflating some tens of KiB; a reader that
// skips forward a little at every read would pay for one each time. So a
// few are free, and then one per kBytesPerClone inflated.
bool CursorPool::CloneAllowed() const {
    // With 1 MiB inflated the allowance is 16 + 1048576 / 65536 = 32 clones. A pool of one cursor
    // never clones, since original and clone could not both stay within the limit.
    return maxCursors_ >= 2 && clones_ < kFreeClones + bytesInflated_ / kBytesPerClone;
}

PooledCursor &CursorPool::For(uint64_t position) {
    PooledCursor *nearest = nullptr;
    for (PooledCursor &pooled : cursors_) {
        uint64_t at = pooled.cursor->Position();
        // Among cursors at the same position the most recently used one wins.
        if (at <= position &&
            (nearest == nullptr || at > nearest->cursor->Position() ||
             (at == nearest->cursor->Position() && pooled.lastUse > nearest->lastUse))) {
            nearest = &pooled;
        }
    }
    std::unique_ptr<InflateCursor> resumed;
    {
        std::lock_guard<std::mutex> lock(checkpointLock_);
        const InflateCursor *checkpoint = checkpoints_.AtOrBefore(position);
        if (checkpoint != nullptr &&
            (nearest == nullptr || checkpoint->Position() > nearest->cursor->Position())) {
            // Cloned while the lock is held, because the store owns the checkpoint and a worker
            // adding its own could thin this one away. The strict comparison above prefers a live
            // cursor at the same position, which saves a restore.
            resumed = checkpoint->Clone(false);
        }
    }
    if (resumed != nullptr) {
        ++report_.restores;
        return Adopt(std::move(resumed), nullptr);
    }
    if (nearest != nullptr) {
        if (nearest->atReadEnd && nearest->cursor->Position() < position && CloneAllowed()) {
            try {
                std::unique_ptr<InflateCursor> clone = nearest->cursor->Clone(true);
                ++clones_;
                ++report_.clones;
                // The clone is carried forward and the original stays where the last read ended.
                // Passing nearest as keep stops a full pool from evicting the very place the clone
                // was made to preserve.
                return Adopt(std::move(clone), nearest);
            } catch (const std::exception &) {
                // Short of memory: without a clone, the place this cursor
                // leaves costs more later.
            }
        }
        return *nearest;
    }
    std::unique_ptr<InflateCursor> fresh = factory_(source_);
    ++report_.rewinds;
    return Adopt(std::move(fresh), nullptr);
}

void CursorPool::Apply(InflateTally &tally) {
    bytesInflated_ += tally.bytes;
    report_.bytesInflated += tally.bytes;
    report_.checkpoints += tally.checkpoints;
    report_.thinned += tally.thinned;
    report_.peakCheckpointMemory =
        std::max(report_.peakCheckpointMemory, tally.peakCheckpointMemory);
    // Cleared so that a tally applied twice, or reused for a later run, does not count the same
    // bytes again.
    tally = InflateTally{};
}

void CursorPool::Checkpoint(const InflateCursor &cursor, bool savePoint, InflateTally &tally) {
    if (!cursor.Failure().empty()) {
        return;
    }
    if (checkpoints_.Holds(cursor.Position())) {
        // A periodic checkpoint already at this position is promoted instead of being stored a
        // second time.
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

CursorStatus CursorPool::Inflate(PooledCursor &pooled, uint8_t *out, size_t count, size_t *produced,
                                 InflateTally &tally) {
    *produced = 0;
    InflateCursor &cursor = *pooled.cursor;
    if (out == nullptr && scratch_ == nullptr) {
        scratch_ = TakeRecycled(kScratchBytes);
    }
    while (*produced < count) {
        uint64_t at = cursor.Position();
        if (at >= pooled.checkpointDue) {
            std::lock_guard<std::mutex> lock(checkpointLock_);
            // Asked again under the lock, since checkpoints left by other cursors may have moved
            // the due place since it was last computed.
            uint64_t due = checkpoints_.DueAt(at);
            if (due > at) {
                pooled.checkpointDue = due;  // another cursor left one on the way
            } else {
                // Even when the budget keeps none here, the next try is an
                // interval away.
                Checkpoint(cursor, false, tally);
                pooled.checkpointDue = at + checkpoints_.Interval();
            }
        }
        // Ends the piece exactly at the due place. For 300 bytes from position 900 with a
        // checkpoint due at 1000, the first piece is 100 bytes; the loop then handles the
        // checkpoint and asks for the other 200.
        size_t piece =
            static_cast<size_t>(std::min<uint64_t>(count - *produced, pooled.checkpointDue - at));
        uint8_t *target = out != nullptr ? out + *produced : scratch_.get();
        if (out == nullptr) {
            // Skipped bytes overwrite one another in the scratch buffer, so a long skip takes
            // several rounds.
            piece = std::min(piece, kScratchBytes);
        }
        size_t made = 0;
        CursorStatus status = cursor.Produce(target, piece, &made);
        *produced += made;
        tally.bytes += made;
        // The bytes made before a failure or the end are already counted, so the caller can still
        // deliver them. Failure() is checked as well because a cursor may have failed although the
        // status is kOk.
        if (status != CursorStatus::kOk || !cursor.Failure().empty()) {
            return status;
        }
    }
    return CursorStatus::kOk;
}

void CursorPool::Settle(PooledCursor &pooled) {
    InflateCursor &cursor = *pooled.cursor;
    if (!cursor.Failure().empty()) {
        failsAt_ = std::min(failsAt_, cursor.Position());
        if (report_.failure.empty()) {
            report_.failure = cursor.Failure();
        }
    } else if (cursor.Position() < endsAt_) {
        return;
    }
    // Matched by address, as positions need not be unique. The caller's reference dangles after
    // this, so anything needed from the cursor must be read before settling it.
    cursors_.remove_if([&](const PooledCursor &p) { return &p == &pooled; });
}

void CursorPool::LeaveSavePoints(uint64_t since) {
    InflateTally tally;
    {
        std::lock_guard<std::mutex> lock(checkpointLock_);
        for (const PooledCursor &pooled : cursors_) {
            // With since at 7, a cursor last used at 7 is passed over and one used at 8 leaves a
            // save point. The lock spans the loop because Checkpoint() expects it to be held.
            if (pooled.atReadEnd && pooled.lastUse > since) {
                Checkpoint(*pooled.cursor, true, tally);
            }
        }
    }
    Apply(tally);
}

void CursorPool::NoteFailure(uint64_t position, const std::string &why) {
    failsAt_ = std::min(failsAt_, position);
    pendingFailure_ = why;
}

void CursorPool::NoteEnd(uint64_t position) {
    endsAt_ = position;
}

uint64_t CursorPool::MemoryUse() const {
    uint64_t memory = 0;
    // Counts neither checkpoints nor the scratch buffer, nor cursors currently taken out.
    for (const PooledCursor &pooled : cursors_) {
        memory += pooled.cursor->MemoryUse();
    }
    return memory;
}

}  // namespace pngfilter::host
