// What the data of the chunks PNG defines must hold: their lengths for the
// image's colour type and palette, the values they may take, and the
// keywords of the text, profile and suggested-palette chunks.
#pragma once

#include <cstdint>
#include <string>

#include "check/png_header.h"

namespace pngfilter::host {

// The checker keeps at most this many data bytes of a chunk for these rules.
inline constexpr uint32_t kKeptChunkBytes = 1024;

struct ChunkData {
    const std::string &type;
    uint32_t length;      // the whole data's
    const uint8_t *data;  // the first min(length, kKeptChunkBytes) bytes
};

// What is wrong with the data; empty when nothing is, or the chunk is not
// one of PNG's. header is that of the file (IHDR itself is checked here
// before it is known), paletteEntries those of its PLTE chunk so far (0: none).
std::string ChunkContentsProblem(const ChunkData &chunk, const PngHeader &header,
                                 uint32_t paletteEntries);

}  // namespace pngfilter::host
