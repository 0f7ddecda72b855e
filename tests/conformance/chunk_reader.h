// The conformance tests' own chunk reader: what a host must be told about a
// PNG file, worked out from the file's bytes alone by the filter's rules for
// opening a stream and walking the chunks before the image data. It never
// looks at the module: the open and section results, the thirteen
// descriptor words, every palette and palette mask in the order they are
// sent, and the gAMA value that interlaced rows are mapped with.
//
// The rules, in short: the first eight bytes are never read; the IHDR chunk
// must start at offset 8 with length 13; no CRC is checked; each chunk before
// the first IDAT or IEND is passed over by its length (the end of the file
// reads as IEND); PLTE, tRNS, gAMA and pHYs are taken, with their fixed-size
// reads taking whatever bytes follow when a chunk is shorter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pngconformance {

struct PaletteEntry {
    uint8_t red, green, blue;
    bool operator==(const PaletteEntry &) const = default;
};

struct ChunkWalk {
    // VwStreamOpen's result; the rest is meaningful only when it is 0.
    int16_t openResult = 0;
    // VwStreamSection's result (0, or -2 when a skip or header read fails).
    int16_t sectionResult = 0;
    // The walk stopped at an IDAT chunk: a decoded stream is requested and
    // rows can be read. Otherwise every read call is refused.
    bool imageData = false;

    // The IHDR fields as stored.
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, compression = 0, filterMethod = 0, interlace = 0;

    // The descriptor sent with OutImageHeader; a word whose value the rules
    // leave open (a pHYs value whose product with 254 overflows) is not known.
    std::array<uint32_t, 13> descriptor{};
    std::array<bool, 13> descriptorKnown{};

    // Every palette and mask as sent, in order; a later one replaces the
    // earlier for the host, but all are compared.
    std::vector<std::vector<PaletteEntry>> palettes;
    std::vector<std::vector<bool>> masks;  // true: the entry is fully transparent

    // The value of the last gAMA chunk taken, if any.
    std::optional<uint32_t> gamma;

    // False when the outcome depends on something the rules leave to the
    // implementation or on memory the file never wrote (a file that ends
    // inside a fixed-size read, a palette longer than the chunk buffer, a walk
    // that does not advance); `why` says which.
    bool predictable = true;
    std::string why;
};

// Applies the rules to a whole file.
ChunkWalk WalkChunks(std::span<const uint8_t> file);

// "-2 at open", "no image data", "rows", ... for messages.
std::string OutcomeText(const ChunkWalk &walk);

}  // namespace pngconformance
