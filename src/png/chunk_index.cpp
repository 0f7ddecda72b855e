// The chunk index: entries in file order, at most `step` chunks apart over
// every stretch of chunks walked while positions were sure. When it is full,
// every other entry goes and the step doubles, so a seek crosses at most
// about twice the chunks met divided by the capacity.
#include "png/chunk_index.h"

#include <algorithm>
#include <cstring>

namespace pngfilter {
namespace {

constexpr uint32_t kIndexCapacity = 512;
constexpr uint32_t kLargestStep = 1u << 30;

struct ChunkIndex {
    uint32_t count;
    uint32_t step;
    IndexedChunk entries[kIndexCapacity];
};

// The first entry for which `before` is false; `before` holds for a run of
// entries from the first.
template <typename Before>
uint32_t FirstNot(const ChunkIndex &index, Before before) {
    const IndexedChunk *end = index.entries + index.count;
    return static_cast<uint32_t>(std::partition_point(index.entries, end, before) - index.entries);
}

uint32_t FirstFrom(const ChunkIndex &index, uint32_t ordinal) {
    return FirstNot(index, [ordinal](const IndexedChunk &e) { return e.ordinal < ordinal; });
}

void DropEveryOtherEntry(ChunkIndex *index) {
    for (uint32_t i = 1; i < kIndexCapacity / 2; ++i) index->entries[i] = index->entries[2 * i];
    index->count = kIndexCapacity / 2;
    if (index->step < kLargestStep) index->step *= 2;
}

}  // namespace

void RememberChunk(StreamState *state, const IndexedChunk &chunk) {
    if (chunk.ordinal < state->chunkIndexDue) return;
    BlockHandle &handle = state->chunkIndex;
    if (handle == 0) {
        // Without it, seeks walk from the first chunk.
        handle = AllocBlock(kBlockMovable | kBlockZeroFill, sizeof(ChunkIndex));
        if (handle == 0) return;
    }
    LockedBlock block(handle);
    auto *index = reinterpret_cast<ChunkIndex *>(block.data());
    if (index->step == 0) index->step = 1;
    uint32_t at = FirstFrom(*index, chunk.ordinal);
    // Walks without an entry begin at the first chunk, ordinal 0.
    uint32_t nearest = at > 0 ? index->entries[at - 1].ordinal : 0;
    uint32_t next = at;  // the first entry after the chunk
    if (at < index->count && index->entries[at].ordinal == chunk.ordinal) {
        nearest = chunk.ordinal;
        next = at + 1;
    } else if (chunk.ordinal - nearest >= index->step) {
        if (index->count == kIndexCapacity) {
            DropEveryOtherEntry(index);
            at = FirstFrom(*index, chunk.ordinal);
        }
        std::memmove(&index->entries[at + 1], &index->entries[at],
                     (index->count - at) * sizeof(IndexedChunk));
        index->entries[at] = chunk;
        ++index->count;
        nearest = chunk.ordinal;
        next = at + 1;
    }
    // Over entries no more than a step apart nothing is due: the next chunk
    // to record lies a step behind the first wider gap, or behind the last.
    uint64_t from = nearest;
    while (next < index->count && index->entries[next].ordinal - from <= index->step) {
        from = index->entries[next++].ordinal;
    }
    const uint64_t due = from + index->step;
    state->chunkIndexDue =
        static_cast<uint32_t>(std::min<uint64_t>(due, kChunkPositionsDoubtful - 1));
}

bool IndexedChunkBefore(const StreamState *state, int64_t offset, IndexedChunk *found) {
    if (state->chunkIndex == 0) return false;
    LockedBlock block(state->chunkIndex);
    const auto *index = reinterpret_cast<const ChunkIndex *>(block.data());
    const uint32_t low =
        FirstNot(*index, [offset](const IndexedChunk &e) { return e.logicalStart < offset; });
    if (low == 0) return false;
    *found = index->entries[low - 1];
    return true;
}

}  // namespace pngfilter
