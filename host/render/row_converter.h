// Delivered rows into the pixel format a host asked for, as libpng gives the
// same file with png_set_expand, png_set_strip_16, png_set_gray_to_rgb or
// png_set_rgb_to_gray, and png_set_strip_alpha for the formats without
// alpha: palette entries looked up, grey of 1, 2 and 4 bits scaled to 8,
// transparency as alpha.
//
// Transparency the descriptor cannot carry (palette alphas from 1 to 254,
// the transparent colour of 2-bit and 16-bit files) is taken from the file's
// own tRNS chunk when the caller gives it; without it the descriptor's mask
// and transparent colour are used as the renderer uses them.
#pragma once

#include <pngfilter/host/delivery.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "render/luma.h"
#include "render/output_format.h"
#include "render/row_interleave.h"

namespace pngfilter::host {

// The transparency a file stores, as libpng takes it from its chunks.
struct StoredTransparency {
    uint8_t bitDepth = 8;                           // IHDR, as stored
    std::vector<uint8_t> paletteAlphas;             // tRNS of a palette image (empty: none)
    std::optional<std::array<uint16_t, 3>> colour;  // tRNS of grey ([0]) or RGB, as stored
};

class RowConverter {
public:
    // Throws HostError when the descriptor describes rows this library cannot
    // convert. kPlain takes the per-pixel loops for every row (the reference
    // the fast paths are tested against).
    RowConverter(const FilterImageInfo &info, OutputFormat format, const StoredTransparency *stored,
                 const Luma &luma, Interleave how = Interleave::kFastest);

    // Bytes of one converted row.
    size_t RowBytes() const { return rowBytes_; }
    // Converts one delivered row into out (RowBytes() bytes).
    void Convert(const DeliveredRow &row, uint8_t *out);

private:
    enum class Source { kGrey, kPalette, kRgb };

    void ToRgba(const DeliveredRow &row, uint8_t *rgba) const;
    void Pack(const uint8_t *rgba, uint8_t *out) const;
    // RGB rows straight into the output where no per-pixel test is needed;
    // false leaves the row to ToRgba and Pack.
    bool ConvertRgbDirectly(const DeliveredRow &row, uint8_t *out) const;

    OutputFormat format_;
    Interleave how_;
    Source source_ = Source::kGrey;
    uint32_t width_;
    uint32_t bits_;
    bool alphaRows_;
    size_t rowBytes_;
    // Sample value (grey) or index (palette) to RGBA.
    std::vector<std::array<uint8_t, 4>> lookup_;
    // The transparent colour of an RGB image, as delivered bytes.
    std::optional<std::array<uint8_t, 3>> transRgb_;
    Luma luma_;
    std::vector<uint8_t> scratch_;
};

}  // namespace pngfilter::host
