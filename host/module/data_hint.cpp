#include "module/data_hint.h"

#include <cstdint>
#include <cstring>

#include "check/png_bytes.h"
#include "check/png_header.h"

namespace pngfilter::host {
namespace {

// The first IDAT comes after the header and the chunks that must precede
// it; a file with more before it is left to the default inflater.
constexpr int kChunksLooked = 64;

bool ReadExactly(ByteSource &source, int64_t offset, uint8_t *out, size_t count) {
    return source.ReadAt(offset, out, count) == static_cast<int64_t>(count);
}

}  // namespace

DataHint ReadDataHint(ByteSource &source) {
    const int64_t size = source.Size();
    uint8_t start[8 + 8 + 13];
    if (size == ByteSource::kSizeUnknown || !ReadExactly(source, 0, start, sizeof start) ||
        std::memcmp(start, kPngSignature, 8) != 0 || std::memcmp(start + 12, "IHDR", 4) != 0) {
        return {};
    }
    const PngHeader header = ParsePngHeader(start + 16);
    if (!PngHeaderProblem(header).empty()) {
        return {};
    }
    // The rows as a plain image has them, whatever the interlacing: below
    // 2^31 rows of 2^34 bytes, so the whole is kept only when it fits.
    PngHeader plain = header;
    plain.interlace = 0;
    PassGeometry rows[kMaxPasses];
    PassesOf(plain, rows);
    if (1 + rows[0].rowBytes > UINT64_MAX / rows[0].rows) {
        return {};
    }
    int64_t offset = 8;
    for (int chunk = 0; chunk < kChunksLooked; ++chunk) {
        uint8_t chunkHeader[8];
        if (!ReadExactly(source, offset, chunkHeader, sizeof chunkHeader)) {
            return {};
        }
        if (std::memcmp(chunkHeader + 4, "IDAT", 4) == 0) {
            DataHint hint;
            hint.compressedBytes = static_cast<uint64_t>(size - offset - 8);
            hint.decodedBytes = rows[0].rows * (1 + rows[0].rowBytes);
            hint.interlaced = header.interlace != 0;
            return hint;
        }
        offset += int64_t{12} + Be32(chunkHeader);
        if (offset >= size) {
            return {};
        }
    }
    return {};
}

}  // namespace pngfilter::host
