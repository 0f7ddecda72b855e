// What the filter delivers to the host's output routines, as the host
// library hands it on: the image's description before the first row, each
// row as delivered, and optionally every call as a line of text.
#pragma once

#include <pngfilter/host/export.h>
#include <pngfilter/host_interface.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pngfilter::host {

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// What the filter told the host before the first row.
struct PNGFILTER_HOST_API FilterImageInfo {
    std::vector<std::array<uint32_t, 3>> sectionKinds;  // OutSectionKind arguments
    bool haveDescriptor = false;
    ImageDescriptor descriptor{};
    uint32_t palettes = 0;          // palettes sent; a later one replaces the earlier
    std::vector<Rgb> palette;       // the last palette sent
    uint32_t masks = 0;             // masks sent
    std::vector<bool> transparent;  // the last mask, one entry per palette entry

    uint32_t Word(int index) const { return descriptor.words[index]; }
    uint32_t Width() const { return Word(IMAGE_WORD_WIDTH); }
    uint32_t Height() const { return Word(IMAGE_WORD_HEIGHT); }
    uint32_t Kind() const { return Word(IMAGE_WORD_KIND); }
    uint32_t BitsPerPixel() const { return Word(IMAGE_WORD_BITS_PER_PIXEL); }
    uint32_t Flags() const { return Word(IMAGE_WORD_FLAGS); }
    uint32_t TransColor() const { return Word(IMAGE_WORD_TRANS_COLOR); }
    // Alpha rows follow (flags 0x1001 or 0x1020).
    bool HasAlpha() const { return (Flags() & 0x1000u) != 0; }
    bool HasTransColor() const { return !HasAlpha() && (Flags() & IMAGE_FLAG_TRANS_COLOR) != 0; }
    bool HasMask() const { return !HasAlpha() && (Flags() & IMAGE_FLAG_MASK) != 0; }
    // Bytes of one delivered colour row: ceil(width * bitsPerPixel / 8).
    uint64_t RowBytes() const;
};

// One delivered row, valid only during the callback.
struct DeliveredRow {
    uint32_t index;  // 0 for the top row
    const uint8_t *colour;
    size_t colourBytes;    // FilterImageInfo::RowBytes()
    const uint8_t *alpha;  // null for rows without alpha
    size_t alphaBytes;     // the width, or 0
    uint32_t layout;       // 0 for OutScanLine, else 1 (RGB) or 32 (grey)
};

// Receives one line per call when tracing.
class PNGFILTER_HOST_API CallTrace {
public:
    virtual ~CallTrace() = default;
    virtual void Line(const std::string &text) = 0;
};

// Receives each row as delivered; returns false to stop the decode.
using RowSink = std::function<bool(const DeliveredRow &)>;

}  // namespace pngfilter::host
