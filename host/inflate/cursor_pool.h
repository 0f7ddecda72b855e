// The cursors of one decoded stream and its checkpoints: which cursor serves
// a read at a position, inflating with it, and the one place where the least
// recently used cursor goes when there are too many.
//
//  - a read is served by the cursor that stands nearest at or before its
//    position, which inflates forward to it;
//  - a cursor that stands at the end of an earlier read is cloned before it
//    is carried forward, so the place it leaves stays served (an interlaced
//    image ends up with one cursor per pass); clones are paid for by the
//    inflating they save;
//  - a backward read resumes from the nearest checkpoint, or from the start;
//  - every checkpointInterval decoded bytes a cursor leaves a checkpoint,
//    and at a save point each cursor used since the last one leaves one
//    where it stands.
//
// Cursors may be taken out to inflate on another thread and given back.
// Inflate() may run on several threads at once for distinct cursors: the
// checkpoints are shared under a lock, and the counts of each go into the
// caller's tally. Everything else is called on the host's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "inflate/checkpoint_store.h"
#include "inflate/compressed_source.h"
#include "inflate/inflate_cursor.h"
#include "inflate/inflate_options.h"
#include "inflate/recycled_memory.h"

namespace pngfilter::host {

struct PooledCursor {
    std::unique_ptr<InflateCursor> cursor;
    uint64_t lastUse = 0;    // the pool's clock when it last served a read
    bool atReadEnd = false;  // it stands where the last read it served ended
    // Where it next leaves a periodic checkpoint, unless one lies within an
    // interval before that place by then.
    uint64_t checkpointDue = UINT64_MAX;
    // Bytes it produced in reads that each began where it stood.
    uint64_t forward = 0;
};

// What inflating did, for the report: kept apart while a worker counts.
struct InflateTally {
    uint64_t bytes = 0;
    uint32_t checkpoints = 0;
    uint32_t thinned = 0;
    uint64_t peakCheckpointMemory = 0;
};

class CursorPool {
public:
    // Makes the first cursor at once, so that an inflater that cannot be set
    // up throws here (HostError, std::bad_alloc).
    CursorPool(CompressedSource &source, CursorFactory factory, const InflateOptions &options,
               InflateReport &report);
    CursorPool(const CursorPool &) = delete;
    CursorPool &operator=(const CursorPool &) = delete;

    // Counts a read; returns the new time.
    uint64_t Tick() { return ++clock_; }
    uint64_t Clock() const { return clock_; }

    // The cursor that serves a read at position, standing at or before it:
    // the nearest in the pool, a clone of it, one resumed from a checkpoint,
    // or a new one at the start. May throw std::bad_alloc or HostError.
    PooledCursor &For(uint64_t position);
    // The sound cursor standing at position, left in the pool or taken out
    // of it; null when there is none.
    const PooledCursor *At(uint64_t position) const;
    std::unique_ptr<PooledCursor> TakeAt(uint64_t position);
    // Puts a cursor taken out back, then settles it.
    void Return(std::unique_ptr<PooledCursor> pooled);

    // Inflates count bytes with the cursor into out, or discards them when
    // out is null (host's thread only), leaving checkpoints where they are
    // due.
    CursorStatus Inflate(PooledCursor &pooled, uint8_t *out, size_t count, size_t *produced,
                         InflateTally &tally);
    // Adds a tally to the report and clears it.
    void Apply(InflateTally &tally);
    // After a read: drops a cursor that failed or ended, noting where.
    void Settle(PooledCursor &pooled);
    // Each cursor that served a read since the clock stood at since and
    // stands at the end of it leaves a checkpoint marked as a save point.
    void LeaveSavePoints(uint64_t since);

    // The data fails at position: reads from there on fail at once. With a
    // reason, it is reported only once a read reaches the place.
    void NoteFailure(uint64_t position, const std::string &why);
    void NoteEnd(uint64_t position);
    // Decoded position at which the data is known to fail or end;
    // UINT64_MAX until known.
    uint64_t FailsAt() const { return failsAt_; }
    uint64_t EndsAt() const { return endsAt_; }
    // Why the data fails at FailsAt() when the report does not say yet.
    const std::string &PendingFailure() const { return pendingFailure_; }

    // Bytes the cursors in the pool hold.
    uint64_t MemoryUse() const;

private:
    PooledCursor &Adopt(std::unique_ptr<InflateCursor> cursor, const PooledCursor *keep);
    // The one eviction: the least recently used cursor but keep goes when
    // the pool is full.
    void MakeRoom(const PooledCursor *keep);
    bool CloneAllowed() const;
    // Keeps a checkpoint where the cursor stands, unless one is there; a
    // checkpoint that cannot be made is done without. Lock held.
    void Checkpoint(const InflateCursor &cursor, bool savePoint, InflateTally &tally);

    CompressedSource &source_;
    CursorFactory factory_;
    InflateReport &report_;
    uint32_t maxCursors_;
    std::mutex checkpointLock_;  // guards checkpoints_
    CheckpointStore checkpoints_;
    std::list<PooledCursor> cursors_;
    RecycledBlock scratch_;       // where skipped bytes go
    uint64_t clock_ = 0;          // counts reads
    uint64_t bytesInflated_ = 0;  // by the cursors in the pool
    uint32_t clones_ = 0;
    uint64_t failsAt_ = UINT64_MAX;
    uint64_t endsAt_ = UINT64_MAX;
    std::string pendingFailure_;
};

}  // namespace pngfilter::host
