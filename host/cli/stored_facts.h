// What a PNG file itself says, read from its chunks by the host (the filter
// reports only what it delivers): the IHDR values as stored, the ancillary
// chunks, gamma, the transparent colour as samples, where the resolution
// comes from, and the list of chunks with their offsets and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "module/file_stream.h"

namespace pngfilter::cli {

struct ChunkEntry {
    std::string type;  // four characters, non-letters as '?'
    int64_t offset;    // of the length field
    uint32_t length;   // of the data
};

struct StoredFacts {
    bool signature = false;   // the 8-byte PNG signature is there
    bool haveHeader = false;  // IHDR is the first chunk, of 13 bytes
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t interlace = 0;
    std::optional<uint32_t> gamma;  // gAMA, x 100000
    std::optional<uint8_t> srgbIntent;
    std::optional<uint32_t> physX;  // pHYs, pixels per unit
    std::optional<uint32_t> physY;
    uint8_t physUnit = 0;
    bool physBeforeImage = false;              // where the filter takes it from
    std::vector<uint16_t> transparentSamples;  // tRNS of a grey (1) or RGB (3) image
    uint32_t paletteAlphas = 0;                // tRNS entries of a palette image
    // The ancillary chunk types in the order of their first appearance, with
    // how many of each.
    std::vector<std::pair<std::string, uint32_t>> ancillary;
    std::vector<ChunkEntry> chunks;  // every chunk to IEND or the end
    std::string walkStopped;         // why the list ends before IEND, if it does
};

// Walks the chunks of the stream's file (without moving the filter's
// position). Never throws for a damaged file: the facts stop where it does.
StoredFacts ReadStoredFacts(host::FileStream &file);

// "palette", "RGB with alpha", ... for a PNG colour type.
std::string ColourTypeName(uint8_t colourType);

}  // namespace pngfilter::cli
