// The rows a host must receive for a file, from an independent source:
// Debian's libpng decodes the file (a correct signature supplied, CRC errors
// ignored, raw rows at the file's bit depth with Adam7 undone) and the
// reference decoder turns its rows into the rows delivered (2-bit samples
// widened to 4 bits, 16-bit samples cut to their high byte, alpha in a row
// of its own, gamma mapping for interlaced files with gAMA).
//
// Where libpng refuses what the filter accepts, libpng decodes a rewritten
// copy that means the same rows: an interlace method above 1 becomes 1,
// filter type bytes above 4 (rows left as read) become 0 (None), only the
// last of several PLTE chunks is kept and a palette image without PLTE gets
// one (neither changes a raw row). Images without a pixel (width or height
// 0) are expected by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conformance/chunk_reader.h"
#include "support/reference_decoder.h"

namespace pngconformance {

struct ExpectedImage {
    pngtest::reference::Format format;
    std::vector<pngtest::reference::DeliveredRow> rows;  // top to bottom, height of them
    std::string source;  // "libpng", "libpng, rewritten copy (...)", "by hand"
};

// The walk must describe a file with image data. Returns nullopt, with the
// reason in *error, when no expectation can be had.
std::optional<ExpectedImage> ExpectRows(std::span<const uint8_t> file, const ChunkWalk &walk,
                                        std::string *error);

// The copy that libpng can decode, and what was changed in *changes (empty
// when nothing needed changing). Exposed for its own tests.
std::vector<uint8_t> LibpngCompatibleCopy(std::span<const uint8_t> file, const ChunkWalk &walk,
                                          std::string *changes);

}  // namespace pngconformance
