// The chunk index of the IDAT chunk stream: where IDAT chunks already met
// begin, so that a seek to any position among them crosses only a few chunk
// headers, however many chunks the file has.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// An IDAT chunk as the chunk stream met it with every file call succeeding.
struct IndexedChunk {
    int32_t logicalStart;  // position of its first data byte in the IDAT data
    int32_t headerPos;     // file position of its length field
    uint32_t ordinal;      // 0 for the first IDAT chunk, 1 for the next, ...
};

// Called for every chunk the chunk stream enters by crossing, while its
// positions are those of the file. Records the chunk when the chunks met
// since the nearest entry before it reach the index's spacing; otherwise
// only compares ordinals, without touching the index's block. Entries stay
// in file order, so a region of chunks met while positions were doubtful
// is filled in when it is walked again.
void RememberChunk(StreamState *state, const IndexedChunk &chunk);

// After the chunk stream has moved to a chunk by other means than crossing
// (a seek that landed on an entry, the walk from the first chunk), with its
// positions right again: the next crossing looks at the index again.
inline void ResumeChunkIndex(StreamState *state) {
    state->chunkIndexDue = 0;
}

// The latest indexed chunk that begins before the logical offset. A seek to
// the offset lands on that chunk or on one of the few after it before the
// next entry: walking forward from it gives the same chunk, position and
// result as walking from the first chunk.
bool IndexedChunkBefore(const StreamState *state, int64_t offset, IndexedChunk *found);

}  // namespace pngfilter
