// What decoding in a chosen format needs of the file's own chunks before its
// image data: the IHDR fields, the PLTE and tRNS data, the gamma libpng would
// take (gAMA, or sRGB's), where the gAMA chunks lie; and whether the file ends
// before its IEND chunk.
#pragma once

#include <cstdint>
#include <vector>

#include "module/byte_source.h"

namespace pngfilter::host {

struct StoredChunks {
    bool signature = false;  // the file starts with the PNG signature
    bool haveHeader = false;
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, interlace = 0;
    bool havePalette = false;
    std::vector<uint8_t> palette;  // the first PLTE before the image data
    bool haveTransparency = false;
    bool transparencyAfterPalette = false;
    std::vector<uint8_t> transparency;  // the first tRNS before the image data
    uint32_t gamma = 0;                 // gAMA times 100000 (45455 with sRGB), 0 for none
    std::vector<int64_t> gammaChunks;   // offsets of the gAMA chunks before the image data
};

// Reads the chunks up to the first IDAT; what cannot be read is left unset.
StoredChunks ReadStoredChunks(ByteSource &source);
// The chunks run on past the end of the file, or stop without an IEND chunk.
bool EndsCutShort(ByteSource &source);

}  // namespace pngfilter::host
