// Opening a stream: fills the host's OpenInfo, checks the IHDR chunk and
// fills the image descriptor defaults.
#include "png/stream_open.h"

#include <cstddef>
#include <cstring>
#ifdef PNGFILTER_CHECKED_BLOCKS
#include <cstdio>
#include <cstdlib>
#endif

#include "filter/host_stream_calls.h"
#include "png/big_endian.h"
#include "png/chunk_header.h"

namespace pngfilter {

// Fewer than 8 bytes are reported as an IEND chunk without data, so WalkChunks ends its loop at
// the end of a file just as it does at a real IEND. The result is then the stream's own: with 0
// the walk finishes normally, otherwise it fails.
int32_t ReadChunkHeader(StreamState *state) {
    uint8_t header[8];
    uint32_t got = 0;
    const int32_t result = StreamRead(state->file, header, 8, &got);
    if (got < 8) {
        state->chunkLen = 0;
        state->chunkType = kChunkIEND;
        return result;
    }
    const uint32_t length = LoadBigEndian32(header);
    state->chunkType = LoadBigEndian32(header + 4);
    // The type is already stored here, so callers must look at the result as well. A failure of
    // the read itself takes precedence over the bad length, and chunkLen stays 0 so that no data
    // is taken for such a chunk.
    if (length > kMaxChunkLength) {
        state->chunkLen = 0;
        return result != 0 ? result : kBadChunkLength;
    }
    state->chunkLen = static_cast<int32_t>(length);
    return result;
}

namespace {

// Bit depths the PNG standard allows for each colour type.
bool BitDepthAllowed(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
        case 0:
            return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 ||
                   bitDepth == 16;
        case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
        case 2:
        case 4:
        case 6: return bitDepth == 8 || bitDepth == 16;
        default: return false;
    }
}

// Describes the samples as the host gets them, not as the file stores them. It needs a colour type
// that BitDepthAllowed has accepted, since there is no default case. Types 0, 2 and 3 leave the
// flags word at the zero from ClearStateForOpen; TakeTransparency may set it later.
void SetPixelKind(StreamState *state) {
    uint32_t *words = state->image.words;
    switch (state->colorType) {
        case 0:
            words[IMAGE_WORD_KIND] = state->bitDepth <= 1 ? IMAGE_KIND_BILEVEL : IMAGE_KIND_GREY;
            words[IMAGE_WORD_BITS_PER_PIXEL] = state->bitDepth;
            break;
        case 2:
            words[IMAGE_WORD_KIND] = IMAGE_KIND_RGB;
            words[IMAGE_WORD_BITS_PER_PIXEL] = 24;
            break;
        case 3:
            words[IMAGE_WORD_KIND] = IMAGE_KIND_PALETTE;
            words[IMAGE_WORD_BITS_PER_PIXEL] = state->bitDepth;
            break;
        case 4:
            words[IMAGE_WORD_KIND] = IMAGE_KIND_GREY;
            words[IMAGE_WORD_BITS_PER_PIXEL] = 8;
            words[IMAGE_WORD_FLAGS] = IMAGE_FLAG_GREY_ALPHA;
            break;
        case 6:
            words[IMAGE_WORD_KIND] = IMAGE_KIND_RGB;
            words[IMAGE_WORD_BITS_PER_PIXEL] = 24;
            words[IMAGE_WORD_FLAGS] = IMAGE_FLAG_RGB_ALPHA;
            break;
    }
    // 16-bit grey is announced as 8 bits: colour type 0 with depth 16 stores 16 above and leaves
    // with 8. A depth of 2 stays 2 until WalkChunks widens it to 4.
    if (words[IMAGE_WORD_BITS_PER_PIXEL] == 16) words[IMAGE_WORD_BITS_PER_PIXEL] = 8;
}

// Zero-fills the record but its snapshot slots (more than nine tenths of
// it): they are all empty already, on a new instance (zero-filled) and
// after ReleaseStream, which every open follows.
void ClearStateForOpen(StreamState *state) {
    auto *bytes = reinterpret_cast<uint8_t *>(state);
    constexpr size_t kSlotsStart = offsetof(StreamState, rowSnap);
    constexpr size_t kSlotsEnd = offsetof(StreamState, passSnap) + sizeof state->passSnap;
    // The two snapshot arrays must be adjacent, because a field placed between them would be
    // missed by both memset calls and keep its value from the previous stream.
    static_assert(offsetof(StreamState, passSnap) == kSlotsStart + sizeof state->rowSnap);
    std::memset(bytes, 0, kSlotsStart);
    std::memset(bytes + kSlotsEnd, 0, sizeof *state - kSlotsEnd);
#ifdef PNGFILTER_CHECKED_BLOCKS
    for (size_t at = kSlotsStart; at < kSlotsEnd; ++at) {
        if (bytes[at] != 0) {
            std::fprintf(stderr, "pngfilter: a snapshot slot is not empty at open\n");
            std::abort();
        }
    }
#endif
}

}  // namespace

// A failure after the allocation returns with the chunk buffer still held by the state;
// ReleaseStream unlocks and frees it.
int16_t OpenStream(StreamState *state, HostStream *file, OpenInfo *info) {
    info->word0 = 4;
    info->word1 = 0x00010100;
    std::memcpy(info->typeName, "PNG", 4);

    ClearStateForOpen(state);
    // Must follow the clearing, which zeroes this field too; ReadChunkHeader reads through it.
    state->file = file;

    state->chunkBufHandle = AllocBlock(kBlockMovable, kChunkBufferBytes);
    if (state->chunkBufHandle == 0) return PNGFILTER_RESULT_NO_MEMORY;
    state->chunkBuf = static_cast<uint8_t *>(LockBlock(state->chunkBufHandle));

    StreamSeek(file, 0, 8);  // the signature is neither read nor compared
    const int32_t headerResult = ReadChunkHeader(state);
    if (state->chunkType != kChunkIHDR || state->chunkLen != 13 || headerResult != 0) {
        return PNGFILTER_RESULT_UNREADABLE;
    }

    // The 13 data bytes and the CRC, which is not checked. Fields are never
    // taken from bytes that were not read.
    uint8_t *ihdr = state->chunkBuf;
    uint32_t got = 0;
    // Asking for 17 bytes leaves the file stream at position 33 (8 + 8 + 13 + 4), where WalkChunks
    // expects the next chunk header. A file that ends within the CRC, with 13 to 16 bytes read,
    // still opens.
    if (StreamRead(file, ihdr, 17, &got) != 0 || got < 13) return PNGFILTER_RESULT_UNREADABLE;

    uint32_t *words = state->image.words;
    words[IMAGE_WORD_SIZE] = sizeof(ImageDescriptor);
    state->width = LoadBigEndian32(ihdr);
    state->height = LoadBigEndian32(ihdr + 4);
    state->bitDepth = ihdr[8];
    state->colorType = ihdr[9];
    state->compression = ihdr[10];
    if (state->compression != 0) return PNGFILTER_RESULT_BAD_COMPRESSION;
    state->filterMethod = ihdr[11];
    state->interlace = ihdr[12];

    words[IMAGE_WORD_WIDTH] = state->width;
    words[IMAGE_WORD_HEIGHT] = state->height;
    words[IMAGE_WORD_WIDTH2] = state->width;
    words[IMAGE_WORD_ONE1] = 1;
    words[IMAGE_WORD_ONE2] = 1;
    // 72 dots per inch stands unless TakeResolution finds a pHYs chunk.
    words[IMAGE_WORD_X_DPI] = 72;
    words[IMAGE_WORD_Y_DPI] = 72;
    if (!BitDepthAllowed(state->colorType, state->bitDepth)) return PNGFILTER_RESULT_UNSUPPORTED;
    SetPixelKind(state);
    return PNGFILTER_RESULT_OK;
}

}  // namespace pngfilter
