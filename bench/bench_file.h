// One corpus file as the harness sees it: its bytes in memory, what its IHDR,
// PLTE and tRNS say, and its image data (the concatenated IDAT chunks) for
// the inflaters alone. Read once, before anything is timed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pngbench {

using Bytes = std::vector<uint8_t>;

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colorType = 0;
    uint8_t interlace = 0;
};

// Samples per pixel of a PNG colour type (a palette index counts as one).
int Channels(uint8_t colorType);
// Bytes of one row of the image as stored: ceil(width * channels * depth / 8).
uint64_t RowBytes(const PngHeader &header, uint32_t width);
// Bytes of the inflated image data: every row (of every Adam7 pass) and its
// filter-type byte.
uint64_t FilteredBytes(const PngHeader &header);

struct BenchFile {
    std::string path;
    std::string name;  // relative to the corpus: "photo-rgb8/coffee.png"
    Bytes bytes;
    PngHeader header;
    std::vector<std::array<uint8_t, 4>> palette;  // RGBA, alpha from tRNS
    bool hasTrns = false;                         // a tRNS chunk came
    bool colorKey = false;                        // a tRNS colour for grey or RGB
    std::optional<uint32_t> gamma;                // the last gAMA chunk before the image data
    Bytes idat;
    uint64_t filteredBytes = 0;
    // Rows (of every Adam7 pass) by filter type: None, Sub, Up, Average,
    // Paeth, and any other type byte.
    std::array<uint64_t, 6> filterRows{};
    // The size of the decoded image in the file's own format:
    // width x height x bytes per pixel (bits per pixel / 8 below 8 bits).
    uint64_t decodedBytes = 0;

    uint64_t RowBytes() const { return pngbench::RowBytes(header, header.width); }
};

// Reads and describes the file (inflating its image data once, with zlib, to
// count the rows of each filter type); throws std::runtime_error naming it
// when it is not a PNG file the harness can use.
BenchFile LoadBenchFile(const std::string &path, const std::string &name);

// "None 0%, Sub 4%, Up 2%, Average 2%, Paeth 92%" of some rows.
std::string FilterMix(const std::array<uint64_t, 6> &rows);

}  // namespace pngbench
