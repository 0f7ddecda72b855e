/*
 * Keeps paused inflate cursors ordered by decoded position, so that a backward seek can resume
 * from the nearest one. Add takes ownership, charges the cursor's memory to the budget and calls
 * ThinOne until the total fits. memory_ equals the sum of the entries' recorded sizes, which holds
 * because entries leave through Remove alone.
 */
#include "inflate/checkpoint_store.h"

#include <algorithm>

namespace pngfilter::host {

const InflateCursor *CheckpointStore::AtOrBefore(uint64_t position) const {
    // upper_bound finds the first entry past position, so the one before it is the answer: with
    // entries at 100 and 200, 200 gives 200 and 99 gives null. The pointer lasts until an Add
    // removes that entry.
    auto after = entries_.upper_bound(position);
    if (after == entries_.begin()) {
        return nullptr;
    }
    return std::prev(after)->second.cursor.get();
}

uint64_t CheckpointStore::DueAt(uint64_t position) const {
    if (interval_ == 0) {
        return UINT64_MAX;
    }
    const InflateCursor *before = AtOrBefore(position);
    uint64_t from = before != nullptr ? before->Position() : 0;
    // Saturates instead of wrapping round. With interval 1000 and a checkpoint at 3000, a cursor
    // at 3500 is due at 4000.
    return from > UINT64_MAX - interval_ ? UINT64_MAX : from + interval_;
}

size_t CheckpointStore::Add(std::unique_ptr<InflateCursor> checkpoint, bool savePoint) {
    uint64_t position = checkpoint->Position();
    auto same = entries_.find(position);
    if (same != entries_.end()) {
        savePoint = savePoint || same->second.savePoint;
        // emplace would not overwrite an existing key, so the old entry has to go first.
        Remove(same);
    }
    // Measured before the move below empties the pointer, and stored so that Remove later
    // subtracts the same amount.
    size_t memory = checkpoint->MemoryUse();
    entries_.emplace(position, Entry{std::move(checkpoint), memory, savePoint});
    memory_ += memory;
    size_t thinned = 0;
    // The new checkpoint can go as well: if it alone exceeds the budget, the store ends up empty.
    while (memory_ > budget_ && !entries_.empty()) {
        ThinOne();
        ++thinned;
    }
    return thinned;
}

void CheckpointStore::MarkSavePoint(uint64_t position) {
    auto at = entries_.find(position);
    if (at != entries_.end()) {
        at->second.savePoint = true;
    }
}

std::vector<uint64_t> CheckpointStore::Positions() const {
    std::vector<uint64_t> positions;
    positions.reserve(entries_.size());
    for (const auto &[position, entry] : entries_) {
        positions.push_back(position);
    }
    return positions;
}

void CheckpointStore::Remove(std::map<uint64_t, Entry>::iterator at) {
    memory_ -= at->second.memory;
    entries_.erase(at);
}

// Removes the checkpoint whose neighbours would stand least far apart for
// its distance behind the farthest one; the farthest goes only when it is
// the last.
void CheckpointStore::ThinOne() {
    auto farthest = std::prev(entries_.end());
    if (farthest == entries_.begin()) {
        Remove(farthest);
        return;
    }
    auto chosen = entries_.end();
    double lowest = 0;
    uint64_t before = 0;  // the start serves as the first neighbour
    for (auto it = entries_.begin(); it != farthest; ++it) {
        uint64_t after = std::next(it)->first;
        // For 100, 200, 300 and 400 the costs are 200/300, 200/200 and 200/100, so 100 goes; as a
        // save point it would cost 2.67 and 200 would go instead. The divisor is never 0, as the
        // loop stops short of the farthest.
        double cost =
            static_cast<double>(after - before) / static_cast<double>(farthest->first - it->first);
        if (it->second.savePoint) {
            cost *= kSavePointWeight;
        }
        if (chosen == entries_.end() || cost < lowest) {
            chosen = it;
            lowest = cost;
        }
        before = it->first;
    }
    Remove(chosen);
}

}  // namespace pngfilter::host
