// The IDAT chunk stream: a logical position in the concatenated IDAT data,
// with CRCs and chunk headers passed over wherever a read or a seek crosses
// from one IDAT chunk to the next.
#include "png/chunk_stream.h"

#include "filter/host_stream_calls.h"
#include "png/big_endian.h"

namespace pngfilter {
namespace {

ChunkStream *ChunkStreamOf(HostStream *stream) { return reinterpret_cast<ChunkStream *>(stream); }

// Reads the 8-byte header at the file stream's position; the stream then
// stands at the chunk's first data byte, whose position becomes the current
// chunk's start. Fails unless the chunk is an IDAT chunk whose data lies
// within 32-bit signed file positions. Returns the tell's result.
int32_t EnterChunkAtHeader(ChunkStream *cs, bool *failed) {
    uint8_t header[8];
    uint32_t got = 0;
    *failed = true;
    if (StreamRead(cs->chunkHost, header, 8, &got) != 0 || got < 8) return kChunkStreamFailure;
    const uint32_t length = LoadBigEndian32(header);
    if (LoadBigEndian32(header + 4) != kChunkIDAT || length > kMaxChunkLength) {
        return kChunkStreamFailure;
    }
    uint32_t position = 0;
    const int32_t told = StreamTell(cs->chunkHost, &position);
    if (uint64_t{position} + length > kMaxChunkLength) return kChunkStreamFailure;
    *failed = false;
    cs->chunkDataStart = static_cast<int32_t>(position);
    cs->chunkFilePos = cs->chunkDataStart;
    cs->chunkDataEnd = cs->chunkDataStart + static_cast<int32_t>(length);
    return told;
}

// From the end of the current chunk's data: over the CRC, into the next
// chunk, which must be an IDAT chunk.
int32_t CrossToNextChunk(ChunkStream *cs, bool *failed) {
    StreamSeek(cs->chunkHost, 1, 4);
    return EnterChunkAtHeader(cs, failed);
}

int32_t SeekFromStart(ChunkStream *cs, int32_t offset);

int32_t SeekForward(ChunkStream *cs, int32_t offset) {
    for (;;) {
        const int32_t left = cs->chunkDataEnd - cs->chunkFilePos;
        if (offset <= left) {
            const int32_t result = StreamSeek(cs->chunkHost, 1, offset);
            if (result == 0) {
                cs->chunkFilePos += offset;
                cs->logicalPos += offset;
            }
            return result;
        }
        if (left != 0) {
            StreamSeek(cs->chunkHost, 1, left);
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
    const int32_t result = StreamSeek(cs->chunkHost, 1, offset);
    cs->chunkFilePos += offset;
    cs->logicalPos += offset;
    return result;
}

int32_t SeekFromStart(ChunkStream *cs, int32_t offset) {
    if (offset < 0) return kChunkStreamFailure;
    StreamSeek(cs->chunkHost, 0, cs->firstDataStart - 8);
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
        return -2;
    }
    cs.chunkDataStart = static_cast<int32_t>(position);
    cs.logicalPos = 0;
    state->idatPos = position - 8;
    cs.firstDataStart = cs.chunkDataStart;
    cs.chunkFilePos = cs.chunkDataStart;
    cs.chunkDataEnd = cs.chunkDataStart + state->chunkLen;

    for (int slot = 0; slot < HOST_STREAM_SLOT_COUNT; ++slot) cs.slots[slot] = state->file->slots[slot];
    cs.slots[HOST_STREAM_CLOSE] = reinterpret_cast<GenericRoutine>(&ChunkClose);
    cs.slots[HOST_STREAM_READ] = reinterpret_cast<GenericRoutine>(&ChunkRead);
    cs.slots[HOST_STREAM_SEEK] = reinterpret_cast<GenericRoutine>(&ChunkSeek);
    cs.slots[HOST_STREAM_TELL] = reinterpret_cast<GenericRoutine>(&ChunkTell);

    HostStream *self = reinterpret_cast<HostStream *>(&cs);
    StreamOpenBlock block = {self, {0, 1, 0, 0, 0}};
    if (StreamRequest(self, &state->decodedStream, STREAM_REQUEST_DECODED, &block) != 0 ||
        state->decodedStream == nullptr) {
        state->decodedStream = nullptr;  // never closed: the host did not grant it
        return -5;
    }
    return 0;
}

}  // namespace pngfilter

using namespace pngfilter;

extern "C" {

int32_t ChunkRead(HostStream *stream, void *buffer, int32_t count, uint32_t *bytesRead) {
    uint32_t ignored = 0;
    uint32_t &got = bytesRead != nullptr ? *bytesRead : ignored;
    got = 0;
    if (count <= 0) return 0;
    ChunkStream *cs = ChunkStreamOf(stream);
    auto *out = static_cast<uint8_t *>(buffer);
    auto readWithin = [&](int32_t asked, uint32_t *n) {
        const int32_t result = StreamRead(cs->chunkHost, out, asked, n);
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
            if (result == 0 && n == 0) return kChunkStreamFailure;
            continue;
        }
        if (left > 0) {
            readWithin(left, &n);
            if (n == 0) return kChunkStreamFailure;
            if (n < static_cast<uint32_t>(left)) continue;  // the rest of this chunk first
        }
        bool failed = false;
        result = CrossToNextChunk(cs, &failed);
        if (failed) return kChunkStreamFailure;
    }
    return result;
}

int32_t ChunkSeek(HostStream *stream, uint16_t origin, int32_t offset) {
    ChunkStream *cs = ChunkStreamOf(stream);
    switch (origin) {
        case 0: return SeekFromStart(cs, offset);
        case 1: return offset > 0 ? SeekForward(cs, offset) : SeekBackward(cs, offset);
        default: return 0;
    }
}

int32_t ChunkTell(HostStream *stream, uint32_t *position) {
    if (position != nullptr) *position = static_cast<uint32_t>(ChunkStreamOf(stream)->logicalPos);
    return 0;
}

int32_t ChunkClose(HostStream *) { return 0; }

}  // extern "C"
