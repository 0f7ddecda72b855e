// The file's facts (facts/file_facts.h) read from a decoder's byte source,
// and what a decode in a chosen format takes from them: the IHDR fields, the
// transparency libpng would take from tRNS, the gamma libpng's grey
// conversion works with, and the gAMA chunks to hide from the filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facts/file_facts.h"
#include "module/byte_source.h"
#include "render/row_converter.h"

namespace pngfilter::host {

// Reads facts from source (as far as the first IDAT chunk with toImageData);
// the code and message as FileFacts::Read gives them.
int ReadSourceFacts(ByteSource &source, bool toImageData, FileFacts &facts, std::string &message);

struct DecodeFacts {
    uint8_t bitDepth = 0, colorType = 0, interlace = 0;
    // tRNS as libpng takes it: for a palette image after PLTE and no longer
    // than the palette, 2 bytes for grey, 6 for RGB; the first one before the
    // image data.
    StoredTransparency transparency;
    // gAMA times 100000, 45455 with sRGB, 0 for none (before the image data).
    uint32_t gamma = 0;
    // Offsets of the gAMA chunks before the image data.
    std::vector<int64_t> gammaChunks;
};

DecodeFacts DecodeFactsOf(const FileFacts &facts);

}  // namespace pngfilter::host
