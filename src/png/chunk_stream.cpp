// The IDAT chunk stream: a logical position in the concatenated IDAT data,
// with CRCs and chunk headers passed over wherever a read or a seek crosses
// from one IDAT chunk to the next.
#include "png/chunk_stream.h"

#include "filter/host_stream_calls.h"
#include "png/big_endian.h"

namespace pngfilter {
namespace {

StreamState *StateOfChunkStream(ChunkStream *cs) {
    return reinterpret_cast<StreamState *>(reinterpret_cast<char *>(cs) -
                                           offsetof(StreamState, chunk));
}

// File stream calls of the chunk stream: a failure makes its positions
// doubtful until a seek from the start has succeeded.
int32_t Doubt(ChunkStream *cs, int32_t result) {
    if (result != 0) StateOfChunkStream(cs)->chunkPositionsDoubtful = 1;
    return result;
}
int32_t FileRead(ChunkStream *cs, void *buffer, int32_t count, uint32_t *got) {
    return Doubt(cs, StreamRead(cs->chunkHost, buffer, count, got));
}
int32_t FileSeek(ChunkStream *cs, uint16_t origin, int32_t offset) {
    return Doubt(cs, StreamSeek(cs->chunkHost, origin, offset));
}
int32_t FileTell(ChunkStream *cs, uint32_t *position) {
    return Doubt(cs, StreamTell(cs->chunkHost, position));
}

// The chunk index: where IDAT chunks begin, in the file and in the IDAT
// data, in increasing order. It only shortens backward seeks: landing on an
// indexed chunk and walking forward from there meets the same chunks, and
// ends in the same place, as walking forward from the first one. When it is
// full, every other entry goes and only chunks twice as far apart are added.
struct ChunkIndexEntry {
    int32_t logicalStart;
    int32_t headerPos;
};
struct ChunkIndex {
    uint32_t count;
    int32_t minimumGap;
    ChunkIndexEntry entries[512];
};
constexpr uint32_t kIndexCapacity = sizeof(ChunkIndex::entries) / sizeof(ChunkIndexEntry);

void RememberChunk(ChunkStream *cs) {
    StreamState *state = StateOfChunkStream(cs);
    if (state->chunkPositionsDoubtful != 0) return;
    // Made when the second chunk is met; without it, backward seeks walk
    // from the first chunk.
    BlockHandle &handle = state->chunkIndex;
    if (handle == 0) handle = AllocBlock(kBlockMovable | kBlockZeroFill, sizeof(ChunkIndex));
    if (handle == 0) return;
    LockedBlock block(handle);
    auto *index = reinterpret_cast<ChunkIndex *>(block.data());
    const ChunkIndexEntry entry = {cs->logicalPos, cs->chunkDataStart - 8};
    if (index->count > 0) {
        const ChunkIndexEntry &last = index->entries[index->count - 1];
        if (int64_t{entry.logicalStart} <= int64_t{last.logicalStart} + index->minimumGap) return;
    }
    if (index->count == kIndexCapacity) {
        for (uint32_t i = 1; i < kIndexCapacity / 2; ++i) index->entries[i] = index->entries[2 * i];
        index->count = kIndexCapacity / 2;
        if (index->minimumGap < (1 << 29)) index->minimumGap = index->minimumGap * 2 + 1;
    }
    index->entries[index->count++] = entry;
}

// The latest indexed chunk that begins before the logical offset, if any.
bool IndexedChunkBefore(ChunkStream *cs, int32_t offset, ChunkIndexEntry *found) {
    const BlockHandle handle = StateOfChunkStream(cs)->chunkIndex;
    if (handle == 0) return false;
    LockedBlock block(handle);
    const auto *index = reinterpret_cast<const ChunkIndex *>(block.data());
    uint32_t low = 0, high = index->count;  // first entry not before offset
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (index->entries[mid].logicalStart < offset)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == 0) return false;
    *found = index->entries[low - 1];
    return found->logicalStart > 0;
}

// Reads the 8-byte header at the file stream's position; the stream then
// stands at the chunk's first data byte, whose position becomes the current
// chunk's start. Fails unless the chunk is an IDAT chunk whose data lies
// within 32-bit signed file positions. Returns the tell's result.
int32_t EnterChunkAtHeader(ChunkStream *cs, bool *failed) {
    uint8_t header[8];
    uint32_t got = 0;
    *failed = true;
    if (FileRead(cs, header, 8, &got) != 0 || got < 8) return Doubt(cs, kChunkStreamFailure);
    const uint32_t length = LoadBigEndian32(header);
    if (LoadBigEndian32(header + 4) != kChunkIDAT || length > kMaxChunkLength) {
        return Doubt(cs, kChunkStreamFailure);
    }
    uint32_t position = 0;
    const int32_t told = FileTell(cs, &position);
    if (uint64_t{position} + length > kMaxChunkLength) return Doubt(cs, kChunkStreamFailure);
    *failed = false;
    cs->chunkDataStart = static_cast<int32_t>(position);
    cs->chunkFilePos = cs->chunkDataStart;
    cs->chunkDataEnd = cs->chunkDataStart + static_cast<int32_t>(length);
    return told;
}

// From the end of the current chunk's data: over the CRC, into the next
// chunk, which must be an IDAT chunk.
int32_t CrossToNextChunk(ChunkStream *cs, bool *failed) {
    FileSeek(cs, 1, 4);
    const int32_t told = EnterChunkAtHeader(cs, failed);
    if (!*failed && told == 0) RememberChunk(cs);
    return told;
}

int32_t SeekFromStart(ChunkStream *cs, int32_t offset);

int32_t SeekForward(ChunkStream *cs, int32_t offset) {
    for (;;) {
        const int32_t left = cs->chunkDataEnd - cs->chunkFilePos;
        if (offset <= left) {
            const int32_t result = FileSeek(cs, 1, offset);
            if (result == 0) {
                cs->chunkFilePos += offset;
                cs->logicalPos += offset;
            }
            return result;
        }
        if (left != 0) {
            FileSeek(cs, 1, left);
            cs->logicalPos += left;
            offset -= left;
        }
        bool failed = false;
        const int32_t told = CrossToNextChunk(cs, &failed);
        if (failed) return kChunkStreamFailure;
        if (told != 0) return told;
    }
}

int32_t SeekBackward(ChunkStream *cs, int32_t offset) {
    if (int64_t{cs->chunkFilePos} + offset < cs->chunkDataStart) {
        return SeekFromStart(cs, cs->logicalPos + offset);  // into an earlier chunk
    }
    const int32_t result = FileSeek(cs, 1, offset);
    cs->chunkFilePos += offset;
    cs->logicalPos += offset;
    return result;
}

int32_t SeekFromStart(ChunkStream *cs, int32_t offset) {
    if (offset < 0) return kChunkStreamFailure;
    StreamState *state = StateOfChunkStream(cs);
    ChunkIndexEntry indexed;
    if (state->chunkPositionsDoubtful == 0 && IndexedChunkBefore(cs, offset, &indexed)) {
        bool failed = false;
        if (FileSeek(cs, 0, indexed.headerPos) == 0 && EnterChunkAtHeader(cs, &failed) == 0 &&
            !failed) {
            cs->logicalPos = indexed.logicalStart;
            return SeekForward(cs, offset - indexed.logicalStart);
        }
    }
    // The walk from the first chunk.
    state->chunkPositionsDoubtful = 0;
    FileSeek(cs, 0, cs->firstDataStart - 8);
    bool failed = false;
    EnterChunkAtHeader(cs, &failed);
    if (failed) return kChunkStreamFailure;
    cs->logicalPos = 0;
    return offset > 0 ? SeekForward(cs, offset) : SeekBackward(cs, 0);
}

}  // namespace

int16_t OpenChunkStream(StreamState *state) {
    ChunkStream &cs = state->chunk;
    cs.chunkHost = state->file;
    const uint32_t position = GetStreamPosition(state->file);
    // The chunk stream keeps signed 32-bit file positions.
    if (position < 8 || uint64_t{position} + uint32_t(state->chunkLen) > kMaxChunkLength) {
        return PNGFILTER_RESULT_UNREADABLE;
    }
    cs.chunkDataStart = static_cast<int32_t>(position);
    cs.logicalPos = 0;
    state->idatPos = position - 8;
    cs.firstDataStart = cs.chunkDataStart;
    cs.chunkFilePos = cs.chunkDataStart;
    cs.chunkDataEnd = cs.chunkDataStart + state->chunkLen;

    for (int slot = 0; slot < HOST_STREAM_SLOT_COUNT; ++slot)
        cs.slots[slot] = state->file->slots[slot];
    cs.slots[HOST_STREAM_CLOSE] = reinterpret_cast<GenericRoutine>(&ChunkClose);
    cs.slots[HOST_STREAM_READ] = reinterpret_cast<GenericRoutine>(&ChunkRead);
    cs.slots[HOST_STREAM_SEEK] = reinterpret_cast<GenericRoutine>(&ChunkSeek);
    cs.slots[HOST_STREAM_TELL] = reinterpret_cast<GenericRoutine>(&ChunkTell);

    HostStream *self = reinterpret_cast<HostStream *>(&cs);
    StreamOpenBlock block = {self, {0, 1, 0, 0, 0}};
    if (StreamRequest(self, &state->decodedStream, STREAM_REQUEST_DECODED, &block) != 0 ||
        state->decodedStream == nullptr) {
        state->decodedStream = nullptr;  // never closed: the host did not grant it
        return PNGFILTER_RESULT_NO_DECODED_STREAM;
    }
    return 0;
}

int32_t ReadChunkStream(ChunkStream *cs, void *buffer, int32_t count, uint32_t *bytesRead) {
    uint32_t &got = *bytesRead;
    got = 0;
    if (count <= 0) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    auto readWithin = [&](int32_t asked, uint32_t *n) {
        const int32_t result = FileRead(cs, out, asked, n);
        got += *n;
        out += *n;
        count -= static_cast<int32_t>(*n);
        cs->chunkFilePos += static_cast<int32_t>(*n);
        cs->logicalPos += static_cast<int32_t>(*n);
        return result;
    };
    int32_t result = 0;
    while (count > 0 && result == 0) {
        const int32_t left = cs->chunkDataEnd - cs->chunkFilePos;
        uint32_t n = 0;
        if (count <= left) {
            result = readWithin(count, &n);
            // A file that ends inside the chunk would give no progress.
            if (result == 0 && n == 0) return Doubt(cs, kChunkStreamFailure);
            continue;
        }
        if (left > 0) {
            readWithin(left, &n);
            if (n == 0) return Doubt(cs, kChunkStreamFailure);
            if (n < static_cast<uint32_t>(left)) continue;  // the rest of this chunk first
        }
        bool failed = false;
        result = CrossToNextChunk(cs, &failed);
        if (failed) return kChunkStreamFailure;
    }
    return result;
}

int32_t SeekChunkStream(ChunkStream *cs, uint16_t origin, int32_t offset) {
    switch (origin) {
        case 0: return SeekFromStart(cs, offset);
        case 1: return offset > 0 ? SeekForward(cs, offset) : SeekBackward(cs, offset);
        default: return 0;
    }
}

uint32_t TellChunkStream(const ChunkStream *cs) {
    return static_cast<uint32_t>(cs->logicalPos);
}

}  // namespace pngfilter
