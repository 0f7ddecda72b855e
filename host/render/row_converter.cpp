/*
 * Converts delivered rows to a chosen pixel layout, with transparency turned into alpha where the
 * layout has it. The constructor folds grey and palette images into one table from sample to RGBA,
 * so scaling, palette colours and transparent entries are settled once; RGB images keep a
 * transparent colour to compare against instead. Convert first offers the row to
 * ConvertRgbDirectly. If that declines, ToRgba builds RGBA pixels, either in the output itself for
 * kRgba8 or in scratch_ for Pack to rearrange. Since scratch_ is reused by each such call, one
 * converter must not convert two rows at the same time.
 */
#include "render/row_converter.h"

#include <cstring>
#include <string>

#include "module/host_error.h"

namespace pngfilter::host {
namespace {

// Serves the grey and palette sources, whose depth the constructor limits to 1, 4 or 8. The first
// pixel takes the high bits: at 4 bits, x = 3 reads the low half of byte 1.
uint32_t Sample(const uint8_t *row, uint32_t bits, uint32_t x) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4: return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15u;
        default: return row[x];
    }
}

// The delivered grey sample (1, 4 or 8 bits) a stored transparent grey
// value arrives as: 2-bit samples arrive widened to 4 bits (v -> 5v), 16-bit
// ones as their high byte.
uint32_t DeliveredGrey(uint16_t stored, uint8_t storedBits) {
    // A stored 2-bit 2 becomes 10, which the lookup table then scales to 170. The default branch
    // turns a 16-bit 0x1234 into 0x12.
    switch (storedBits) {
        case 1: return stored & 1u;
        case 2: return 5u * (stored & 3u);
        case 4: return stored & 15u;
        case 8: return stored & 255u;
        default: return stored >> 8;
    }
}

// Brings one channel of a stored RGB transparent colour to the byte it is compared with in the
// row: 16-bit 0xABCD gives 0xAB, 8-bit 0x00CD gives 0xCD.
uint8_t DeliveredByte(uint16_t stored, uint8_t storedBits) {
    return static_cast<uint8_t>(storedBits == 16 ? stored >> 8 : stored & 255u);
}

}  // namespace

RowConverter::RowConverter(const FilterImageInfo &info, OutputFormat format,
                           const StoredTransparency *stored, const Luma &luma, Interleave how)
    : format_(format),
      how_(how),
      width_(info.Width()),
      bits_(info.BitsPerPixel()),
      alphaRows_(info.HasAlpha()),
      rowBytes_(static_cast<size_t>(info.Width()) * OutputBytesPerPixel(format)),
      luma_(luma) {
    bool known = false;
    switch (info.Kind()) {
        case IMAGE_KIND_BILEVEL:
        case IMAGE_KIND_GREY:
            source_ = Source::kGrey;
            known = alphaRows_ ? bits_ == 8 : bits_ == 1 || bits_ == 4 || bits_ == 8;
            break;
        case IMAGE_KIND_PALETTE:
            source_ = Source::kPalette;
            known = !alphaRows_ && (bits_ == 1 || bits_ == 4 || bits_ == 8);
            break;
        case IMAGE_KIND_RGB:
            source_ = Source::kRgb;
            known = bits_ == 24;
            break;
        // Here known stays false, so a kind not listed above is refused below.
        default: break;
    }
    // Throwing at this point lets the table sizes and shifts below count on a listed depth.
    if (!known || OutputBytesPerPixel(format) == 0) {
        throw HostError("the filter described pixel kind " + std::to_string(info.Kind()) +
                        " with " + std::to_string(bits_) + " bits per pixel" +
                        (alphaRows_ ? " and alpha" : "") + ", which this library cannot convert");
    }
    if (source_ == Source::kPalette) {
        // Indices beyond the palette are opaque black, as libpng's zeroed
        // palette gives them.
        size_t entries = std::max<size_t>(info.palette.size(), size_t{1} << bits_);
        // The table covers every index the depth can encode: 4 bits with 5 colours gives 16
        // entries, 11 of them left opaque black. ToRgba therefore finds an entry for each sample.
        lookup_.assign(entries, {0, 0, 0, 255});
        for (size_t i = 0; i < info.palette.size(); ++i) {
            const Rgb &entry = info.palette[i];
            uint8_t alpha = 255;
            // When stored is given it replaces the descriptor's mask entirely: an index past the
            // end of paletteAlphas stays opaque even if the mask marks it.
            if (stored != nullptr) {
                if (i < stored->paletteAlphas.size()) alpha = stored->paletteAlphas[i];
            } else if (info.HasMask() && i < info.transparent.size() && info.transparent[i]) {
                alpha = 0;
            }
            lookup_[i] = {entry.red, entry.green, entry.blue, alpha};
        }
    } else if (source_ == Source::kGrey) {
        uint32_t samples = 1u << bits_;
        // Stays empty when there are alpha rows, so the table holds 255 throughout and ToRgba puts
        // the delivered alpha over it.
        std::optional<uint32_t> clear;
        if (!alphaRows_) {
            if (stored != nullptr) {
                // A stored record without a colour means no transparent grey, whatever the
                // descriptor says.
                if (stored->colour) clear = DeliveredGrey((*stored->colour)[0], stored->bitDepth);
            } else if (info.HasTransColor()) {
                clear = info.TransColor() & (samples - 1u);
            }
        }
        lookup_.resize(samples);
        for (uint32_t v = 0; v < samples; ++v) {
            auto grey = static_cast<uint8_t>(bits_ == 1 ? v * 255 : bits_ == 4 ? v * 17 : v);
            lookup_[v] = {grey, grey, grey, uint8_t(clear && *clear == v ? 0 : 255)};
        }
    } else if (!alphaRows_) {
        // Reached only without alpha rows, so an image never has both transRgb_ and an alpha byte
        // per pixel.
        if (stored != nullptr) {
            if (stored->colour) {
                const auto &c = *stored->colour;
                transRgb_ = std::array<uint8_t, 3>{DeliveredByte(c[0], stored->bitDepth),
                                                   DeliveredByte(c[1], stored->bitDepth),
                                                   DeliveredByte(c[2], stored->bitDepth)};
            }
        } else if (info.HasTransColor()) {
            uint32_t colour = info.TransColor();
            transRgb_ = std::array<uint8_t, 3>{static_cast<uint8_t>(colour),
                                               static_cast<uint8_t>(colour >> 8),
                                               static_cast<uint8_t>(colour >> 16)};
        }
    }
    if (format_ != OutputFormat::kRgba8) {
        scratch_.resize(static_cast<size_t>(width_) * 4);
    }
}

void RowConverter::ToRgba(const DeliveredRow &row, uint8_t *rgba) const {
    const uint8_t *colour = row.colour;
    // A delivered alpha row counts only if the descriptor announced one. If it was announced but
    // the pointer is null, the pixels come out opaque.
    const uint8_t *alpha = alphaRows_ ? row.alpha : nullptr;
    if (source_ == Source::kRgb) {
        for (uint32_t x = 0; x < width_; ++x, colour += 3, rgba += 4) {
            rgba[0] = colour[0];
            rgba[1] = colour[1];
            rgba[2] = colour[2];
            uint8_t a = alpha != nullptr ? alpha[x] : 255;
            if (transRgb_ && colour[0] == (*transRgb_)[0] && colour[1] == (*transRgb_)[1] &&
                colour[2] == (*transRgb_)[2]) {
                // The match is exact on the three delivered bytes; one differing channel keeps the
                // pixel opaque.
                a = 0;
            }
            rgba[3] = a;
        }
        return;
    }
    const size_t entries = lookup_.size();
    for (uint32_t x = 0; x < width_; ++x, rgba += 4) {
        uint32_t sample = Sample(colour, bits_, x);
        // The entry already carries the alpha that belongs to its sample; a delivered alpha byte
        // replaces it just below.
        std::memcpy(rgba, lookup_[sample < entries ? sample : 0].data(), 4);
        if (alpha != nullptr) {
            rgba[3] = alpha[x];
        }
    }
}

void RowConverter::Pack(const uint8_t *rgba, uint8_t *out) const {
    switch (format_) {
        case OutputFormat::kRgba8: std::memcpy(out, rgba, static_cast<size_t>(width_) * 4); break;
        case OutputFormat::kBgra8:
            for (uint32_t x = 0; x < width_; ++x, rgba += 4, out += 4) {
                out[0] = rgba[2];
                out[1] = rgba[1];
                out[2] = rgba[0];
                out[3] = rgba[3];
            }
            break;
        case OutputFormat::kRgb8:
            for (uint32_t x = 0; x < width_; ++x, rgba += 4, out += 3) {
                out[0] = rgba[0];
                out[1] = rgba[1];
                out[2] = rgba[2];
            }
            break;
        case OutputFormat::kGray8:
            for (uint32_t x = 0; x < width_; ++x, rgba += 4) {
                // The table gives grey sources three equal channels, so one is taken unchanged and
                // luma_ is needed only for palette and RGB pixels.
                out[x] = source_ == Source::kGrey ? rgba[0] : luma_(rgba[0], rgba[1], rgba[2]);
            }
            break;
    }
}

bool RowConverter::ConvertRgbDirectly(const DeliveredRow &row, uint8_t *out) const {
    // Only RGB rows already hold whole 8-bit channels; grey and palette samples have to pass
    // through the table first.
    if (source_ != Source::kRgb || how_ == Interleave::kPlain) {
        return false;
    }
    switch (format_) {
        case OutputFormat::kRgb8:
            // Alpha and the transparent colour are dropped: the row as it is.
            std::memcpy(out, row.colour, static_cast<size_t>(width_) * 3);
            return true;
        case OutputFormat::kRgba8:
        case OutputFormat::kBgra8:
            // A transparent colour needs a comparison at each pixel, which InterleaveRgb has no
            // parameter for, so ToRgba takes the row.
            if (transRgb_) {
                return false;
            }
            InterleaveRgb(row.colour, alphaRows_ ? row.alpha : nullptr, width_,
                          format_ == OutputFormat::kBgra8, out, how_);
            return true;
        // Grey output needs luma_ at each pixel, which Pack applies.
        case OutputFormat::kGray8: return false;
    }
    return false;
}

void RowConverter::Convert(const DeliveredRow &row, uint8_t *out) {
    if (ConvertRgbDirectly(row, out)) {
        return;
    }
    // This format has no scratch row: the constructor leaves scratch_ empty for it, so ToRgba must
    // write to out.
    if (format_ == OutputFormat::kRgba8) {
        ToRgba(row, out);
        return;
    }
    ToRgba(row, scratch_.data());
    Pack(scratch_.data(), out);
}

}  // namespace pngfilter::host
