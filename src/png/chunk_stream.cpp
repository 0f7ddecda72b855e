// The IDAT chunk stream: a logical position in the concatenated IDAT data,
// with CRCs and chunk headers passed over wherever a read or a seek crosses
// from one IDAT chunk to the next.
#include "png/chunk_stream.h"

#include "filter/host_stream_calls.h"
#include "png/big_endian.h"
#include "png/chunk_index.h"

namespace pngfilter {
namespace {

StreamState *StateOfChunkStream(ChunkStream *cs) {
    return reinterpret_cast<StreamState *>(reinterpret_cast<char *>(cs) -
                                           offsetof(StreamState, chunk));
}

// File stream calls of the chunk stream: a failure makes its positions
// doubtful until a seek has put them right again.
int32_t Doubt(ChunkStream *cs, int32_t result) {
    if (result != 0) StateOfChunkStream(cs)->chunkIndexDue = kChunkPositionsDoubtful;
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

bool Doubtful(ChunkStream *cs) {
    return StateOfChunkStream(cs)->chunkIndexDue == kChunkPositionsDoubtful;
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
    StreamState *state = StateOfChunkStream(cs);
    const int32_t previousEnd = cs->chunkDataEnd;
    FileSeek(cs, 1, 4);
    const int32_t told = EnterChunkAtHeader(cs, failed);
    if (*failed || told != 0) return told;
    // Chunks follow one another in a file; a stream that tells otherwise
    // could keep a walk going round for ever.
    if (int64_t{cs->chunkDataStart} < int64_t{previousEnd} + 12) {
        *failed = true;
        return Doubt(cs, kChunkStreamFailure);
    }
    ++state->chunkOrdinal;
    if (!Doubtful(cs)) {
        RememberChunk(state, {cs->logicalPos, cs->chunkDataStart - 8, state->chunkOrdinal});
    }
    return told;
}

// Forward by offset bytes, crossing chunk after chunk.
int32_t WalkForward(ChunkStream *cs, int64_t offset) {
    for (;;) {
        const int32_t left = cs->chunkDataEnd - cs->chunkFilePos;
        if (offset <= left) {
            const int32_t result = FileSeek(cs, 1, static_cast<int32_t>(offset));
            if (result == 0) {
                cs->chunkFilePos += static_cast<int32_t>(offset);
                cs->logicalPos += static_cast<int32_t>(offset);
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

// Enters an indexed chunk straight from its header's file position, which
// puts every position right again, then walks on to the logical target.
// A failed file call is the result: the walk from the first chunk would
// rely on the same calls.
int32_t LandOn(ChunkStream *cs, const IndexedChunk &chunk, int64_t target) {
    StreamState *state = StateOfChunkStream(cs);
    const int32_t sought = FileSeek(cs, 0, chunk.headerPos);
    if (sought != 0) return sought;
    bool failed = false;
    const int32_t told = EnterChunkAtHeader(cs, &failed);
    if (failed) return kChunkStreamFailure;
    if (told != 0) return told;
    if (cs->chunkDataStart != chunk.headerPos + 8) return Doubt(cs, kChunkStreamFailure);
    state->chunkOrdinal = chunk.ordinal;
    ResumeChunkIndex(state);  // the positions are right again
    cs->logicalPos = chunk.logicalStart;
    return WalkForward(cs, target - chunk.logicalStart);
}

int32_t SeekTo(ChunkStream *cs, int64_t target) {
    if (target < 0) return kChunkStreamFailure;
    StreamState *state = StateOfChunkStream(cs);
    IndexedChunk indexed;
    if (target > 0 && IndexedChunkBefore(state, target, &indexed)) {
        return LandOn(cs, indexed, target);
    }
    // The walk from the first chunk.
    ResumeChunkIndex(state);
    FileSeek(cs, 0, cs->firstDataStart - 8);
    bool failed = false;
    EnterChunkAtHeader(cs, &failed);
    if (failed) return kChunkStreamFailure;
    cs->logicalPos = 0;
    state->chunkOrdinal = 0;
    return WalkForward(cs, target);
}

int32_t SeekForward(ChunkStream *cs, int32_t offset) {
    StreamState *state = StateOfChunkStream(cs);
    if (offset > cs->chunkDataEnd - cs->chunkFilePos) {
        // Beyond this chunk: an indexed chunk on the way saves the crossings
        // up to it.
        const int64_t target = int64_t{cs->logicalPos} + offset;
        IndexedChunk indexed;
        if (IndexedChunkBefore(state, target, &indexed) && indexed.ordinal > state->chunkOrdinal) {
            return LandOn(cs, indexed, target);
        }
    }
    return WalkForward(cs, offset);
}

int32_t SeekBackward(ChunkStream *cs, int32_t offset) {
    if (int64_t{cs->chunkFilePos} + offset < cs->chunkDataStart) {
        return SeekTo(cs, int64_t{cs->logicalPos} + offset);  // into an earlier chunk
    }
    const int32_t result = FileSeek(cs, 1, offset);
    cs->chunkFilePos += offset;
    cs->logicalPos += offset;
    return result;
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
    // Where the file stands is not known (a failed crossing at the end of
    // the data leaves it inside the next chunk): to the logical position
    // first, as relative seeks do.
    if (Doubtful(cs)) {
        const int32_t sought = SeekTo(cs, cs->logicalPos);
        if (sought != 0) return sought;
    }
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
        case 0: return SeekTo(cs, offset);
        case 1:
            // Where the file stands is not known: to the logical target
            // from a chunk whose position is.
            if (Doubtful(cs)) return SeekTo(cs, int64_t{cs->logicalPos} + offset);
            return offset > 0 ? SeekForward(cs, offset) : SeekBackward(cs, offset);
        default: return 0;
    }
}

uint32_t TellChunkStream(const ChunkStream *cs) {
    return static_cast<uint32_t>(cs->logicalPos);
}

}  // namespace pngfilter
