/*
 * Turns delivered rows of grey, palette or RGB samples into 8-bit grey, RGB or RGBA pixels. The
 * constructor does the per-image work once: it rejects kind and depth pairs it cannot draw,
 * expands the palette to RGBA, reduces the transparent colour to the form samples are compared in,
 * and picks the output format. Render then walks a row, reading packed samples through Sample and
 * writing through Put, and changes no member, so rows do not depend on each other.
 */
#include "render/renderer.h"

#include <string>

#include "module/host_error.h"

namespace pngfilter::host {
namespace {

bool GreyBitsOk(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8;
}

}  // namespace

Renderer::Renderer(const FilterImageInfo &info)
    : width_(info.Width()),
      height_(info.Height()),
      bits_(info.BitsPerPixel()),
      alphaRows_(info.HasAlpha()),
      transColor_(info.HasTransColor()) {
    uint32_t kind = info.Kind();
    bool known = false;
    switch (kind) {
        case IMAGE_KIND_BILEVEL:
        case IMAGE_KIND_GREY:
            source_ = Source::kGrey;
            // Separate alpha rows are accepted only beside 8-bit grey.
            known = alphaRows_ ? bits_ == 8 : GreyBitsOk(bits_);
            break;
        case IMAGE_KIND_PALETTE:
            source_ = Source::kPalette;
            known = !alphaRows_ && GreyBitsOk(bits_);
            break;
        case IMAGE_KIND_RGB:
            source_ = Source::kRgb;
            known = bits_ == 24;
            break;
        default: source_ = Source::kGrey; break;
    }
    // This comes before the work below because the shift by bits_ and the sample reads rely on a
    // listed depth. A kind outside the switch also ends here.
    if (!known) {
        throw HostError("the filter described pixel kind " + std::to_string(kind) + " with " +
                        std::to_string(bits_) + " bits per pixel" +
                        (alphaRows_ ? " and alpha" : "") + ", which this host cannot render");
    }
    bool anyTransparent = alphaRows_ || transColor_;
    if (source_ == Source::kPalette) {
        paletteRgba_.reserve(info.palette.size() * 4);
        for (size_t i = 0; i < info.palette.size(); ++i) {
            // A mask shorter than the palette leaves the remaining entries opaque.
            bool clear = info.HasMask() && i < info.transparent.size() && info.transparent[i];
            anyTransparent = anyTransparent || clear;
            const Rgb &entry = info.palette[i];
            paletteRgba_.insert(paletteRgba_.end(),
                                {entry.red, entry.green, entry.blue, uint8_t(clear ? 0 : 255)});
        }
        // Palette alpha now lives in paletteRgba_. Clearing the flag also keeps the block below
        // from unpacking a colour for a palette image.
        transColor_ = false;
    }
    if (transColor_) {
        uint32_t colour = info.TransColor();
        if (source_ == Source::kGrey) {
            // With 4 bits the mask is 15, so the kept value lies in the range Sample returns.
            transGrey_ = colour & ((1u << bits_) - 1u);
        } else {
            // Red sits in the lowest byte: 0x030201 gives red 1, green 2, blue 3.
            transRgb_[0] = static_cast<uint8_t>(colour);
            transRgb_[1] = static_cast<uint8_t>(colour >> 8);
            transRgb_[2] = static_cast<uint8_t>(colour >> 16);
        }
    }
    if (anyTransparent) {
        format_ = PixelFormat::kRgba;
    } else {
        format_ = source_ == Source::kGrey ? PixelFormat::kGrey : PixelFormat::kRgb;
    }
}

uint32_t Renderer::Sample(const uint8_t *row, uint32_t x) const {
    switch (bits_) {
        // The leftmost pixel is in the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4: return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15u;
        default: return row[x];
    }
}

// Grey output keeps r alone and RGB output drops a. Nothing is lost, as the constructor picks
// kGrey only for grey sources, where r, g and b are equal, and picks neither format when
// transparency is possible.
void Renderer::Put(uint8_t *out, uint32_t x, uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
    switch (format_) {
        case PixelFormat::kGrey: out[x] = r; break;
        case PixelFormat::kRgb:
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
            break;
        case PixelFormat::kRgba:
            out[4 * x] = r;
            out[4 * x + 1] = g;
            out[4 * x + 2] = b;
            out[4 * x + 3] = a;
            break;
    }
}

void Renderer::Render(const DeliveredRow &row, uint8_t *out) const {
    const uint8_t *colour = row.colour;
    const uint8_t *alpha = row.alpha;
    for (uint32_t x = 0; x < width_; ++x) {
        uint8_t a = alphaRows_ && alpha != nullptr ? alpha[x] : 255;
        if (source_ == Source::kRgb) {
            const uint8_t *p = colour + 3 * static_cast<size_t>(x);
            if (transColor_ && p[0] == transRgb_[0] && p[1] == transRgb_[1] &&
                p[2] == transRgb_[2]) {
                a = 0;
            }
            Put(out, x, p[0], p[1], p[2], a);
            continue;
        }
        uint32_t sample = Sample(colour, x);
        if (source_ == Source::kPalette) {
            // A 4-bit sample of 9 against a 5-colour palette gives 36, beyond its 20 bytes, and is
            // drawn opaque black.
            size_t at = static_cast<size_t>(sample) * 4;
            if (at < paletteRgba_.size()) {
                const uint8_t *p = paletteRgba_.data() + at;
                Put(out, x, p[0], p[1], p[2], p[3]);
            } else {
                Put(out, x, 0, 0, 0, 255);
            }
            continue;
        }
        if (transColor_ && sample == transGrey_) {
            a = 0;
        }
        // Stretches the sample to the full 0 to 255 range: a 4-bit 10 becomes 170 and 15 becomes
        // 255.
        auto grey = static_cast<uint8_t>(bits_ == 1   ? sample * 255
                                         : bits_ == 4 ? sample * 17
                                                      : sample);
        Put(out, x, grey, grey, grey, a);
    }
}

}  // namespace pngfilter::host
