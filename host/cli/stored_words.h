// What info says of a file's stored facts in both of its outputs: names of
// colour types, the transparent colour as samples, where the resolution
// comes from, the ancillary chunks counted, text chunks as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "facts/file_facts.h"

namespace pngfilter::cli {

// "palette", "RGB with alpha", ... for a PNG colour type.
std::string ColourTypeName(uint8_t colourType);

// tRNS of a grey (1 sample) or RGB (3) image; empty for other images.
std::vector<uint16_t> TransparentSamples(const host::FileFacts &facts);

// The filter takes the resolution from a pHYs chunk before the image data.
bool PhysBeforeImage(const host::FileFacts &facts);

// The ancillary chunk types in the order of their first appearance, with
// how many of each.
std::vector<std::pair<std::string, uint32_t>> AncillaryCounts(const host::FileFacts &facts);

// A text chunk's fields as UTF-8 (keywords are Latin-1, and so are the
// values of tEXt and zTXt).
struct TextWords {
    std::string keyword;
    std::string value;
    std::string language;
    std::string translatedKeyword;
};
TextWords TextWordsOf(const pngfilter_text &text);

// The channels of sBIT for a colour type: grey, red, green, blue, alpha as
// it has them (a palette's entries are RGB).
std::vector<std::string> ChannelNames(uint8_t colorType);

// The fixed-point value of a gAMA or cHRM field (x 100000) in decimals.
std::string FixedPoint(uint32_t value);

}  // namespace pngfilter::cli
