// The byte-level facts of the PNG format that the host's own readers of a
// file share: the signature, big-endian fields, chunk type letters and the
// largest chunk length.
#pragma once

#include <cstdint>

namespace pngfilter::host {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

inline uint32_t Be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// PNG's limit on a chunk's length.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

// A chunk type is four ASCII letters.
inline bool IsLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline uint16_t Be16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace pngfilter::host
