// Turns delivered rows into what a viewer shows: 8-bit grey, RGB or RGBA.
//
// - Grey of 1 and 4 bits is scaled to 8 bits (v * 255, v * 17); rows of a
//   2-bit file arrive as 4-bit samples 0, 5, 10, 15 and scale the same way.
// - Palette indices go through the palette; an index beyond it renders
//   opaque black. Palettes may hold more than 256 entries.
// - The palette's mask makes an entry fully transparent.
// - The transparent colour of a grey or RGB image is compared with each
//   pixel at the delivered sample size: grey samples with transColor's low
//   bits of that size, RGB samples with its low bytes (red lowest).
// - Alpha rows give the alpha channel.
// The output is RGBA when anything can be transparent, else grey (grey
// kinds) or RGB (palette and RGB kinds).
#pragma once

#include <pngfilter/host/delivery.h>
#include <pngfilter/host/export.h>

#include <cstdint>
#include <vector>

namespace pngfilter::host {

enum class PixelFormat { kGrey = 1, kRgb = 3, kRgba = 4 };

inline int Channels(PixelFormat format) {
    return static_cast<int>(format);
}

class PNGFILTER_HOST_API Renderer {
public:
    // Throws HostError when the descriptor holds a kind or bits per pixel the
    // filter never sends.
    explicit Renderer(const FilterImageInfo &info);

    PixelFormat Format() const { return format_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // Bytes of one rendered row: width * channels.
    size_t RowBytes() const { return static_cast<size_t>(width_) * Channels(format_); }
    // Renders one delivered row into out (RowBytes() bytes).
    void Render(const DeliveredRow &row, uint8_t *out) const;

private:
    enum class Source { kGrey, kPalette, kRgb };

    uint32_t Sample(const uint8_t *row, uint32_t x) const;
    void Put(uint8_t *out, uint32_t x, uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;

    Source source_;
    PixelFormat format_;
    uint32_t width_;
    uint32_t height_;
    uint32_t bits_;  // bits per pixel of the delivered colour row
    bool alphaRows_;
    bool transColor_;
    uint32_t transGrey_ = 0;
    uint8_t transRgb_[3] = {0, 0, 0};
    // Palette entries as RGBA; index beyond them: opaque black.
    std::vector<uint8_t> paletteRgba_;
};

}  // namespace pngfilter::host
