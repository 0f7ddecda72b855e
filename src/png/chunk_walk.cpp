// The walk over the chunks between IHDR and the image data.
#include "png/chunk_walk.h"

#include "filter/host_stream_calls.h"
#include "filter/output_routines.h"
#include "png/big_endian.h"
#include "png/chunk_header.h"
#include "png/gamma_tables.h"

namespace pngfilter {
namespace {

// Reads up to count bytes of the current chunk's data into the chunk buffer
// (never more than the buffer holds) and counts them off chunkLen.
uint32_t ReadChunkData(StreamState *state, int32_t count) {
    if (count > static_cast<int32_t>(kChunkBufferBytes)) count = kChunkBufferBytes;
    uint32_t got = 0;
    StreamRead(state->file, state->chunkBuf, count, &got);
    state->chunkLen -= static_cast<int32_t>(got);
    return got;
}

// The file position behind the IHDR chunk. When the open read fewer bytes
// than that, the file ended there and nothing follows.
constexpr int64_t kPositionAfterIhdr = 8 + 8 + 13 + 4;

// Passes over the chunk's unread data and its CRC with one seek. The walk
// keeps count of the file position itself, so that a file whose next chunk
// header would lie beyond 2^31 - 1 fails instead of wrapping.
int32_t SkipChunkRest(StreamState *state, int64_t *position) {
    const int64_t skip = int64_t{state->chunkLen} + 4;
    *position += skip;
    if (skip > INT32_MAX || *position + 8 > int64_t{kMaxChunkLength}) return kBadChunkLength;
    return StreamSeek(state->file, 1, static_cast<int32_t>(skip));
}

void TakeChunk(StreamState *state) {
    switch (state->chunkType) {
        case kChunkPLTE: TakePalette(state); break;
        case kChunkTRNS: TakeTransparency(state); break;
        case kChunkGAMA: TakeGamma(state); break;
        case kChunkPHYS: TakeResolution(state); break;
        default: break;  // every other chunk is passed over unread
    }
}

}  // namespace

void TakePalette(StreamState *state) {
    const uint32_t got = ReadChunkData(state, state->chunkLen);
    state->paletteCount = got / 3;
    OutPaletteBegin(state);
    const uint8_t *entry = state->chunkBuf;
    for (uint32_t i = 0; i < state->paletteCount; ++i, entry += 3) {
        OutPaletteEntry(state, entry[0], entry[1], entry[2]);
    }
    OutPaletteEnd(state);
}

void TakeTransparency(StreamState *state) {
    uint32_t *words = state->image.words;
    const uint8_t *data = state->chunkBuf;
    switch (state->colorType) {
        case 0:
            ReadChunkData(state, 2);
            words[IMAGE_WORD_FLAGS] = IMAGE_FLAG_TRANS_COLOR;
            words[IMAGE_WORD_TRANS_COLOR] = uint32_t{data[0]} * 256 + data[1];
            break;
        case 2:
            ReadChunkData(state, 6);
            words[IMAGE_WORD_FLAGS] = IMAGE_FLAG_TRANS_COLOR;
            // The low bytes of blue, green and red; red in the lowest byte.
            words[IMAGE_WORD_TRANS_COLOR] =
                uint32_t{data[5]} * 65536 + uint32_t{data[3]} * 256 + data[1];
            break;
        case 3: {
            const uint32_t got = ReadChunkData(state, state->chunkLen);
            OutMaskBegin(state);
            // Only fully transparent entries are masked; 1..254 count as opaque.
            for (uint32_t i = 0; i < state->paletteCount; ++i) {
                OutMaskEntry(state, i < got && data[i] == 0 ? -1 : 0);
            }
            OutMaskEnd(state);
            words[IMAGE_WORD_FLAGS] = IMAGE_FLAG_MASK;
            break;
        }
        default: break;  // images with alpha keep their alpha flags
    }
}

void TakeGamma(StreamState *state) {
    state->gamaPos = GetStreamPosition(state->file) - 8;
    ReadChunkData(state, 4);
    state->gamma = LoadBigEndian32(state->chunkBuf);
    SelectGammaRows(state, state->gamma);
}

void TakeResolution(StreamState *state) {
    ReadChunkData(state, 9);
    const uint8_t *data = state->chunkBuf;
    uint32_t x = LoadBigEndian32(data);
    uint32_t y = LoadBigEndian32(data + 4);
    if (data[8] != 0) {  // pixels per metre to dots per inch
        x = static_cast<uint32_t>(uint64_t{x} * 254 / 10000);
        y = static_cast<uint32_t>(uint64_t{y} * 254 / 10000);
    }
    state->image.words[IMAGE_WORD_X_DPI] = x;
    state->image.words[IMAGE_WORD_Y_DPI] = y;
}

int16_t WalkChunks(StreamState *state) {
    OutSectionKind(state);
    int64_t position = kPositionAfterIhdr + 8;  // behind the next header
    int32_t result = ReadChunkHeader(state);
    while (state->chunkType != kChunkIDAT && state->chunkType != kChunkIEND) {
        if (result != 0) return PNGFILTER_RESULT_UNREADABLE;
        const int32_t length = state->chunkLen;
        TakeChunk(state);
        position += int64_t{length} - state->chunkLen;  // the data read
        result = SkipChunkRest(state, &position);
        position += 8;
        if (result == 0) result = ReadChunkHeader(state);
    }
    if (result != 0) return PNGFILTER_RESULT_UNREADABLE;
    // Rows of 2-bit samples reach the host widened to 4 bits.
    uint32_t &bitsPerPixel = state->image.words[IMAGE_WORD_BITS_PER_PIXEL];
    if (bitsPerPixel == 2) bitsPerPixel = 4;
    OutImageHeader(state);
    return 0;
}

}  // namespace pngfilter
