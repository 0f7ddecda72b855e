// The checkpoints of one decoded stream: cursors kept without input (the
// inflater's state and window, their decoded and compressed positions), to
// resume from after a backward seek instead of inflating again from the
// start.
//
// Memory is bounded by a fixed budget. When a new checkpoint does not fit,
// the checkpoints far behind the farthest one are thinned out first: the one
// that goes is the one whose going leaves the smallest gap between its
// neighbours relative to its distance behind the farthest checkpoint. After
// one sweep through the data they lie one interval apart near the farthest
// point reached and further apart towards the start, twice as far for twice
// the distance, with no long stretch left bare: a backward seek costs
// inflating a fixed fraction of the distance it goes back at most. A
// checkpoint made for a save point counts as kSavePointWeight times as
// valuable, for a return to a save point is the likeliest backward seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "inflate/inflate_cursor.h"

namespace pngfilter::host {

class CheckpointStore {
public:
    // A cursor is due to leave a checkpoint once it stands interval bytes
    // past the last one before it (0: no periodic checkpoints).
    CheckpointStore(uint64_t interval, size_t budget) : interval_(interval), budget_(budget) {}

    // The checkpoint nearest at or before position; null when none is.
    const InflateCursor *AtOrBefore(uint64_t position) const;
    // The decoded position from which a cursor standing at position is due
    // to leave a checkpoint: one interval past the checkpoint at or before
    // it, or past the start. UINT64_MAX without periodic checkpoints.
    uint64_t DueAt(uint64_t position) const;
    uint64_t Interval() const { return interval_; }
    bool Holds(uint64_t position) const { return entries_.count(position) != 0; }

    static constexpr double kSavePointWeight = 4;

    // Keeps the checkpoint (in place of one at the same position, whose
    // serving a save point it takes over), then thins out until the budget
    // holds. Returns how many went.
    size_t Add(std::unique_ptr<InflateCursor> checkpoint, bool savePoint = false);

    // The checkpoint at position, if any, now serves a save point.
    void MarkSavePoint(uint64_t position);

    size_t Count() const { return entries_.size(); }
    size_t MemoryUse() const { return memory_; }
    // Decoded positions of the checkpoints, in increasing order.
    std::vector<uint64_t> Positions() const;

private:
    struct Entry {
        std::unique_ptr<InflateCursor> cursor;
        size_t memory;
        bool savePoint;
    };
    void Remove(std::map<uint64_t, Entry>::iterator at);
    void ThinOne();

    uint64_t interval_;
    size_t budget_;
    std::map<uint64_t, Entry> entries_;  // by decoded position
    size_t memory_ = 0;
};

}  // namespace pngfilter::host
