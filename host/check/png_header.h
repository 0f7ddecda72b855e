// The IHDR chunk: its fields, the values PNG allows, and the geometry of the
// rows they describe.
#pragma once

#include <cstdint>
#include <string>

namespace pngfilter::host {

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colorType = 0;
    uint8_t compression = 0;
    uint8_t filterMethod = 0;
    uint8_t interlace = 0;
};

// The 13 data bytes of an IHDR chunk.
PngHeader ParsePngHeader(const uint8_t data[13]);

// Why PNG does not allow these values; empty when it does.
std::string PngHeaderProblem(const PngHeader &header);

// Samples per pixel of a valid colour type (1 to 4).
uint32_t ChannelsOf(uint8_t colorType);

// The reduced images the data holds: one for a plain image, the seven Adam7
// passes for an interlaced one (a pass may have no rows or no columns).
struct PassGeometry {
    uint64_t rows = 0;
    uint64_t rowBytes = 0;  // without the filter-type byte; 0 when the pass is empty
};
inline constexpr int kMaxPasses = 7;
// Fills passes[0..count) and returns count (1 or 7); the header must be valid.
int PassesOf(const PngHeader &header, PassGeometry passes[kMaxPasses]);

}  // namespace pngfilter::host
