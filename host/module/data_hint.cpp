#include "module/data_hint.h"

#include <cstdint>
#include <cstring>

namespace pngfilter::host {
namespace {

// The first IDAT comes after the header and the chunks that must precede
// it; a file with more before it is left to the default inflater.
constexpr int kChunksLooked = 64;

uint32_t BigEndian32(const uint8_t *bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool ReadExactly(ByteSource &source, int64_t offset, uint8_t *out, size_t count) {
    return source.ReadAt(offset, out, count) == static_cast<int64_t>(count);
}

uint32_t SamplesPerPixel(uint8_t colourType) {
    switch (colourType) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

}  // namespace

DataHint ReadDataHint(ByteSource &source) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const int64_t size = source.Size();
    uint8_t header[8 + 8 + 13];
    if (size == ByteSource::kSizeUnknown || !ReadExactly(source, 0, header, sizeof header) ||
        std::memcmp(header, kSignature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) {
        return {};
    }
    const uint64_t width = BigEndian32(header + 16);
    const uint64_t height = BigEndian32(header + 20);
    const uint8_t bitDepth = header[24];
    const uint32_t samples = SamplesPerPixel(header[25]);
    if (samples == 0 || bitDepth == 0 || bitDepth > 16) {
        return {};
    }
    // A row is below 2^35 bytes; the whole is kept only when it fits.
    const uint64_t rowBytes = 1 + (width * samples * bitDepth + 7) / 8;
    if (height != 0 && rowBytes > UINT64_MAX / height) {
        return {};
    }
    const uint64_t decoded = height * rowBytes;
    int64_t offset = 8;
    for (int chunk = 0; chunk < kChunksLooked; ++chunk) {
        uint8_t chunkHeader[8];
        if (!ReadExactly(source, offset, chunkHeader, sizeof chunkHeader)) {
            return {};
        }
        if (std::memcmp(chunkHeader + 4, "IDAT", 4) == 0) {
            DataHint hint;
            hint.compressedBytes = static_cast<uint64_t>(size - offset - 8);
            hint.decodedBytes = decoded;
            hint.interlaced = header[28] != 0;
            return hint;
        }
        offset += int64_t{12} + BigEndian32(chunkHeader);
        if (offset >= size) {
            return {};
        }
    }
    return {};
}

}  // namespace pngfilter::host
