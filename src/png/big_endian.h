// PNG stores every multi-byte number big-endian.
#pragma once

#include <cstdint>

namespace pngfilter {

inline uint32_t LoadBigEndian32(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

constexpr uint32_t ChunkTypeOf(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kChunkIHDR = ChunkTypeOf("IHDR");
constexpr uint32_t kChunkIDAT = ChunkTypeOf("IDAT");
constexpr uint32_t kChunkIEND = ChunkTypeOf("IEND");
constexpr uint32_t kChunkPLTE = ChunkTypeOf("PLTE");
constexpr uint32_t kChunkTRNS = ChunkTypeOf("tRNS");
constexpr uint32_t kChunkGAMA = ChunkTypeOf("gAMA");
constexpr uint32_t kChunkPHYS = ChunkTypeOf("pHYs");
static_assert(kChunkIHDR == 0x49484452 && kChunkIDAT == 0x49444154 && kChunkIEND == 0x49454E44);

// PNG's own limit on a chunk length, and on file positions here.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

}  // namespace pngfilter
