/*
 * Computes in plain steps what decoding a PNG should deliver, for tests to compare against.
 * Encoding runs from pixel rows through SplitPasses and Filter to the byte stream that is then
 * compressed; DecodeImageData walks the same stream back through Unfilter and Deinterlace.
 * LibpngDecode gets the raw rows of a whole file from libpng, and ExpectedDelivery turns raw rows
 * into the delivered form: gamma first, then the split into colour and alpha. Rows are packed with
 * the leftmost pixel in the highest bits, and both directions share the pass and filter
 * arithmetic.
 */
#include "reference_decoder.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

namespace pngtest::reference {

std::string Describe(const Format &format) {
    std::ostringstream out;
    out << format.width << "x" << format.height << " colour type " << int(format.colorType)
        << " depth " << int(format.bitDepth) << (format.interlaced ? " interlaced" : "");
    return out.str();
}

uint32_t SamplesPerPixel(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

uint32_t BitsPerPixel(const Format &format) {
    return SamplesPerPixel(format.colorType) * format.bitDepth;
}

uint64_t RowBytes(uint64_t pixels, uint32_t bitsPerPixel) {
    // Rounds up to whole bytes: 3 pixels of 4 bits are 12 bits and take 2 bytes.
    return (pixels * bitsPerPixel + 7) / 8;
}

uint32_t FilterDistance(uint32_t bitsPerPixel) {
    // Filters work on bytes, not pixels. Below 8 bits per pixel the left neighbour is simply the
    // byte before.
    return bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
}

// Table of the PNG standard, section "Interlace method 1".
const std::array<Adam7Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

namespace {

uint32_t CountFrom(uint32_t start, uint32_t step, uint32_t size) {
    // How many of start, start + step, start + 2 step, ... are below size.
    uint32_t count = 0;
    // The counter is 64 bits wide so that it can pass a size near the top of the 32-bit range
    // without wrapping. Start 4 and step 8 give 0 for size 4 and 1 for size 5, so a narrow image
    // can have passes without any pixel.
    for (uint64_t at = start; at < size; at += step) ++count;
    return count;
}

}  // namespace

uint32_t PassWidth(int pass, uint32_t width) {
    return CountFrom(kAdam7[pass].startColumn, kAdam7[pass].columnStep, width);
}

uint32_t PassHeight(int pass, uint32_t height) {
    return CountFrom(kAdam7[pass].startRow, kAdam7[pass].rowStep, height);
}

uint8_t Paeth(int a, int b, int c) {
    // The estimate can lie outside 0 to 255, hence int. The order of the tests below settles ties
    // as a, then b, then c, and encoder and decoder must agree on it. For a = 10, b = 20, c = 15
    // the estimate is 15, the distances are 5, 5 and 0, and c is returned.
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

namespace {

// The predictor that filter `type` adds to byte x, given the reconstructed
// bytes of the current row so far (recon) and the prior row.
int Predictor(uint8_t type, const Bytes &recon, std::span<const uint8_t> prior, size_t x,
              uint32_t distance) {
    // Neighbours outside the image count as 0. An empty prior marks the first row of an image or
    // pass; otherwise prior must be at least as long as the current row.
    int a = x >= distance ? recon[x - distance] : 0;
    int b = prior.empty() ? 0 : prior[x];
    int c = (prior.empty() || x < distance) ? 0 : prior[x - distance];
    switch (type) {
        case 1: return a;
        case 2: return b;
        // The sum is taken in int, so it keeps its ninth bit before the halving: 200 and 100 give
        // 150.
        case 3: return (a + b) / 2;
        case 4: return Paeth(a, b, c);
        default: return 0;
    }
}

}  // namespace

Bytes Unfilter(uint8_t type, std::span<const uint8_t> filtered, std::span<const uint8_t> prior,
               uint32_t distance) {
    Bytes recon(filtered.begin(), filtered.end());
    for (size_t x = 0; x < recon.size(); ++x) {
        // Predictor looks only at recon bytes before x, which this loop has already restored, so
        // the row can be rebuilt in place from left to right. The cast makes the addition wrap
        // modulo 256, undoing the wrapped subtraction in Filter.
        recon[x] = uint8_t(filtered[x] + Predictor(type, recon, prior, x, distance));
    }
    return recon;
}

Bytes Filter(uint8_t type, std::span<const uint8_t> raw, std::span<const uint8_t> prior,
             uint32_t distance) {
    Bytes rawCopy(raw.begin(), raw.end());
    Bytes filtered(raw.size());
    for (size_t x = 0; x < raw.size(); ++x) {
        // The prediction uses raw bytes, not filtered ones, because raw bytes are what Unfilter
        // will have restored when it reaches x.
        filtered[x] = uint8_t(raw[x] - Predictor(type, rawCopy, prior, x, distance));
    }
    return filtered;
}

uint64_t PixelAt(std::span<const uint8_t> row, uint32_t x, uint32_t bitsPerPixel) {
    if (bitsPerPixel < 8) {
        uint64_t bit = uint64_t(x) * bitsPerPixel;
        // Counts how far the pixel sits from the low end of its byte. For 2 bits per pixel and x =
        // 5 the pixel starts at bit 10, which is byte 1, shift 4.
        uint32_t shift = 8 - bitsPerPixel - uint32_t(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << bitsPerPixel) - 1);
    }
    uint32_t n = bitsPerPixel / 8;
    uint64_t value = 0;
    // Wider pixels are read as one big-endian number, first sample highest. The widest, four
    // samples of 16 bits, just fills the 64 bits.
    for (uint32_t i = 0; i < n; ++i) value = (value << 8) | row[uint64_t(x) * n + i];
    return value;
}

void SetPixel(std::span<uint8_t> row, uint32_t x, uint32_t bitsPerPixel, uint64_t value) {
    if (bitsPerPixel < 8) {
        uint64_t bit = uint64_t(x) * bitsPerPixel;
        uint32_t shift = 8 - bitsPerPixel - uint32_t(bit % 8);
        uint8_t mask = uint8_t(((1u << bitsPerPixel) - 1) << shift);
        // Only the bits under the mask change, so neighbouring pixels in the same byte survive,
        // and surplus high bits of value are dropped.
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((value << shift) & mask));
        return;
    }
    uint32_t n = bitsPerPixel / 8;
    for (uint32_t i = 0; i < n; ++i) {
        row[uint64_t(x) * n + i] = uint8_t(value >> (8 * (n - 1 - i)));
    }
}

std::array<Rows, 7> SplitPasses(const Rows &image, const Format &format) {
    std::array<Rows, 7> passes;
    uint32_t bpp = BitsPerPixel(format);
    for (int p = 0; p < 7; ++p) {
        uint32_t w = PassWidth(p, format.width);
        uint32_t h = PassHeight(p, format.height);
        // A pass without pixels stays an empty list of rows. It must not yield rows of zero bytes,
        // because each row would then put a filter-type byte into the stream.
        if (w == 0 || h == 0) continue;
        for (uint32_t r = 0; r < h; ++r) {
            // Maps row r of the pass to its image row. In the pass at index 3, which is {0, 2, 4,
            // 4}, row 1 and column 1 come from image row 4 and column 6.
            uint32_t y = kAdam7[p].startRow + r * kAdam7[p].rowStep;
            Bytes row(RowBytes(w, bpp), 0);
            for (uint32_t c = 0; c < w; ++c) {
                uint32_t x = kAdam7[p].startColumn + c * kAdam7[p].columnStep;
                SetPixel(row, c, bpp, PixelAt(image[y], x, bpp));
            }
            passes[p].push_back(std::move(row));
        }
    }
    return passes;
}

Rows Deinterlace(const std::array<Rows, 7> &passes, const Format &format) {
    uint32_t bpp = BitsPerPixel(format);
    // Starts from zeroed rows, so the unused bits at the end of a row stay 0. The passes together
    // cover each pixel exactly once, so their order does not matter here.
    Rows image(format.height, Bytes(RowBytes(format.width, bpp), 0));
    for (int p = 0; p < 7; ++p) {
        for (uint32_t r = 0; r < passes[p].size(); ++r) {
            uint32_t y = kAdam7[p].startRow + r * kAdam7[p].rowStep;
            for (uint32_t c = 0; c < PassWidth(p, format.width); ++c) {
                uint32_t x = kAdam7[p].startColumn + c * kAdam7[p].columnStep;
                SetPixel(image[y], x, bpp, PixelAt(passes[p][r], c, bpp));
            }
        }
    }
    return image;
}

Rows RandomRows(const Format &format, uint32_t seed) {
    // The same seed gives the same rows, since the standard fixes the output of mt19937.
    std::mt19937 random(seed);
    uint32_t bpp = BitsPerPixel(format);
    uint64_t bytes = RowBytes(format.width, bpp);
    uint64_t usedBits = uint64_t(format.width) * bpp;
    Rows rows(format.height, Bytes(bytes));
    for (Bytes &row : rows) {
        for (uint8_t &byte : row) byte = uint8_t(random());
        // Clears the bits after the last pixel, to match the zero padding that Deinterlace leaves;
        // otherwise rows could differ after a round trip though all pixels agree. With 5 used bits
        // the mask is 0xF8.
        if (usedBits % 8 != 0) row.back() &= uint8_t(0xFF << (8 - usedBits % 8));
    }
    return rows;
}

namespace {

void AppendFiltered(Bytes &out, const Rows &rows, int pass, uint32_t distance,
                    const FilterChooser &filterFor) {
    for (uint32_t r = 0; r < rows.size(); ++r) {
        uint8_t type = filterFor(pass, r);
        std::span<const uint8_t> prior;
        // The prior row is the unfiltered one. It stays empty for row 0, so each interlace pass
        // starts filtering afresh.
        if (r > 0) prior = rows[r - 1];
        Bytes filtered = Filter(type, rows[r], prior, distance);
        out.push_back(type);
        out.insert(out.end(), filtered.begin(), filtered.end());
    }
}

}  // namespace

Bytes EncodeImageData(const Rows &rows, const Format &format, const FilterChooser &filterFor) {
    Bytes out;
    uint32_t distance = FilterDistance(BitsPerPixel(format));
    if (!format.interlaced) {
        AppendFiltered(out, rows, 0, distance, filterFor);
        return out;
    }
    std::array<Rows, 7> passes = SplitPasses(rows, format);
    for (int p = 0; p < 7; ++p) AppendFiltered(out, passes[p], p, distance, filterFor);
    return out;
}

Bytes EncodeImageData(const Rows &rows, const Format &format) {
    // Cycles through the five filter types, starting at a different place in most passes: pass 0
    // begins with type 0, pass 1 with type 2, pass 2 with type 4.
    return EncodeImageData(rows, format,
                           [](int pass, uint32_t row) { return uint8_t((pass * 7 + row) % 5); });
}

// Offset of a row's filter-type byte in the stream before compression; pass is ignored when the
// format is not interlaced. For an interlaced 8x8 image with 8 bits per pixel, passes 0 and 1 take
// 2 bytes each, so pass 2 starts at 4.
uint64_t PassRowPosition(const Format &format, int pass, uint32_t row) {
    uint32_t bpp = BitsPerPixel(format);
    if (!format.interlaced) return uint64_t(row) * (RowBytes(format.width, bpp) + 1);
    uint64_t position = 0;
    for (int p = 0; p < pass; ++p) {
        uint32_t w = PassWidth(p, format.width);
        uint32_t h = PassHeight(p, format.height);
        if (w != 0 && h != 0) position += h * (RowBytes(w, bpp) + 1);
    }
    return position + uint64_t(row) * (RowBytes(PassWidth(pass, format.width), bpp) + 1);
}

std::optional<Rows> DecodeImageData(std::span<const uint8_t> data, const Format &format) {
    uint32_t bpp = BitsPerPixel(format);
    uint32_t distance = FilterDistance(bpp);
    size_t at = 0;
    auto decodeRows = [&](uint32_t count, uint64_t bytes, Rows &rows) {
        for (uint32_t r = 0; r < count; ++r) {
            // A row needs its filter-type byte as well. at never passes the end of data, so the
            // subtraction cannot wrap. Data left over after the last row is ignored.
            if (data.size() - at < bytes + 1) return false;
            std::span<const uint8_t> prior;
            if (r > 0) prior = rows[r - 1];
            rows.push_back(Unfilter(data[at], data.subspan(at + 1, bytes), prior, distance));
            at += bytes + 1;
        }
        return true;
    };
    if (!format.interlaced) {
        Rows rows;
        if (!decodeRows(format.height, RowBytes(format.width, bpp), rows)) return std::nullopt;
        return rows;
    }
    std::array<Rows, 7> passes;
    for (int p = 0; p < 7; ++p) {
        uint32_t w = PassWidth(p, format.width);
        uint32_t h = PassHeight(p, format.height);
        if (w == 0 || h == 0) continue;
        if (!decodeRows(h, RowBytes(w, bpp), passes[p])) return std::nullopt;
    }
    return Deinterlace(passes, format);
}

uint8_t GammaEntry(uint32_t levels, uint32_t k, uint32_t x) {
    if (k == 0) return 0;
    double m = double(levels - 1);
    // Scales x to 0..1, raises it to 12 / k and rounds to the nearest level, so k = 12 changes
    // nothing. With 16 levels, k = 6 and x = 8 the exponent is 2 and 4.27 becomes 4. The check for
    // k = 0 above keeps the division valid.
    return uint8_t(std::floor(m * std::pow(double(x) / m, 12.0 / double(k)) + 0.5));
}

uint64_t GammaRowIndex(uint32_t gamma) {
    // Rounds to the nearest multiple of 10000: 45455 gives 5, and 4999 gives 0. The sum is done in
    // 64 bits so that a huge gAMA value cannot wrap.
    return (uint64_t(gamma) + 5000) / 10000;
}

// Number of meaningful bits in a delivered colour row, following the cases of ConvertRow.
// SameDeliveredRow compares only these, so both functions have to change together.
uint64_t DeliveredColourBits(const Format &format) {
    uint64_t width = format.width;
    uint32_t colourSamples = (format.colorType & 2) ? 3 : 1;
    if ((format.colorType & 4) || format.bitDepth == 16) return width * colourSamples * 8;
    if (format.bitDepth == 2) return width * 4;
    return width * BitsPerPixel(format);
}

Bytes MapGamma(const Bytes &raw, const Format &format, std::optional<uint32_t> gamma) {
    // Gamma applies only to interlaced images that have a gAMA value and no palette; other rows
    // pass through unchanged.
    if (!format.interlaced || !gamma || (format.colorType & 1)) return raw;
    uint64_t k = GammaRowIndex(*gamma);
    uint32_t bpp = BitsPerPixel(format);
    Bytes mapped = raw;
    if (bpp >= 8) {
        // For whole-byte pixels an index of 0 leaves the row alone, while the 4-bit branch accepts
        // 0 and GammaEntry then turns each pixel to 0. Rows of 1 or 2 bits per pixel are not
        // mapped at all.
        if (k < 1 || k > 40) return raw;
        for (uint8_t &byte : mapped) byte = GammaEntry(256, uint32_t(k), byte);
    } else if (bpp == 4) {
        if (k > 40) return raw;
        for (uint32_t x = 0; x < format.width; ++x) {
            SetPixel(mapped, x, 4, GammaEntry(16, uint32_t(k), uint32_t(PixelAt(raw, x, 4))));
        }
    }
    return mapped;
}

DeliveredRow ConvertRow(const Bytes &raw, const Format &format) {
    DeliveredRow out;
    uint32_t width = format.width;
    uint32_t colourSamples = (format.colorType & 2) ? 3 : 1;
    uint32_t sampleBytes = format.bitDepth == 16 ? 2 : 1;
    if (format.colorType & 4) {
        uint32_t pixelBytes = (colourSamples + 1) * sampleBytes;
        for (uint32_t x = 0; x < width; ++x) {
            // Only the first byte of each sample is taken, which for 16-bit samples is the high
            // one.
            const uint8_t *pixel = &raw[uint64_t(x) * pixelBytes];
            for (uint32_t s = 0; s < colourSamples; ++s)
                out.colour.push_back(pixel[s * sampleBytes]);
            out.alpha.push_back(pixel[colourSamples * sampleBytes]);
        }
    } else if (format.bitDepth == 16) {
        for (uint64_t s = 0; s < uint64_t(width) * colourSamples; ++s) {
            out.colour.push_back(raw[2 * s]);
        }
    } else if (format.bitDepth == 2) {
        // Two-bit pixels are widened to 4 bits, and the row is padded to an even number of bytes:
        // 5 pixels need 3 bytes but get 4.
        out.colour.assign(2 * ((uint64_t(width) + 3) / 4), 0);
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = uint32_t(PixelAt(raw, x, 2));
            // Palette indexes keep their value. Grey levels are spread over the 4-bit range, so 0,
            // 1, 2, 3 become 0, 5, 10, 15.
            SetPixel(out.colour, x, 4, format.colorType == 3 ? v : v * 5);
        }
    } else {
        out.colour = raw;
    }
    return out;
}

std::vector<DeliveredRow> ExpectedDelivery(const RawImage &image) {
    std::vector<DeliveredRow> rows;
    for (const Bytes &raw : image.rows) {
        // Gamma has to come first, because MapGamma expects the packing of the file, which
        // ConvertRow changes.
        rows.push_back(ConvertRow(MapGamma(raw, image.format, image.gamma), image.format));
    }
    return rows;
}

namespace {

std::string Hex(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Compares the first bits of two rows. actual may be longer than needed, and expected must hold at
// least that many bits. why may be null; otherwise it receives the first difference.
bool SameBits(const Bytes &expected, const Bytes &actual, uint64_t bits, const char *what,
              std::string *why) {
    uint64_t bytes = (bits + 7) / 8;
    if (actual.size() < bytes) {
        if (why) {
            *why = std::string(what) + ": " + std::to_string(actual.size()) +
                   " bytes, want at least " + std::to_string(bytes);
        }
        return false;
    }
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t mask = 0xFF;
        // Masks out padding in the last byte: for 20 bits the third byte is compared under 0xF0.
        if (i == bytes - 1 && bits % 8 != 0) mask = uint8_t(0xFF << (8 - bits % 8));
        if ((expected[i] & mask) != (actual[i] & mask)) {
            if (why) {
                *why = std::string(what) + " byte " + std::to_string(i) + ": have " +
                       Hex(actual[i] & mask) + ", want " + Hex(expected[i] & mask);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

bool SameDeliveredRow(const DeliveredRow &expected, const DeliveredRow &actual,
                      const Format &format, std::string *why) {
    if (!SameBits(expected.colour, actual.colour, DeliveredColourBits(format), "colour", why)) {
        return false;
    }
    if (format.colorType & 4) {
        return SameBits(expected.alpha, actual.alpha, uint64_t(format.width) * 8, "alpha", why);
    }
    return true;
}

// ---------------------------------------------------------------- libpng

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t BigEndian32(const uint8_t *bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

// Everything libpng's callbacks touch lives here, on the heap, so that a
// longjmp out of libpng leaves nothing in registers that we read afterwards.
struct LibpngContext {
    Bytes file;
    size_t position = 0;
    std::string error;
    RawImage image;
};

void LibpngRead(png_structp png, png_bytep out, size_t count) {
    auto *context = static_cast<LibpngContext *>(png_get_io_ptr(png));
    // png_error does not return: it ends in LibpngError, which jumps back to RunLibpng, so the
    // copy below runs only when enough bytes are left.
    if (context->file.size() - context->position < count) png_error(png, "file ends early");
    std::memcpy(out, context->file.data() + context->position, count);
    context->position += count;
}

void LibpngError(png_structp png, png_const_charp message) {
    auto *context = static_cast<LibpngContext *>(png_get_error_ptr(png));
    // The text is copied into the context before the jump, so LibpngDecode can still report it
    // after the libpng structures are destroyed. An error handler must not return to libpng, hence
    // the jump.
    context->error = message;
    png_longjmp(png, 1);
}

void LibpngWarning(png_structp, png_const_charp) {}

bool RunLibpng(LibpngContext *context) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, context, LibpngError, LibpngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors from the calls below land here. png and info are set before this point and not
    // changed until they are destroyed, so their values are still valid after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, context, LibpngRead);
    // Makes libpng use chunk data even when the CRC is wrong, without a warning. The next call
    // turns errors that libpng calls benign into warnings, which LibpngWarning drops.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    // Has to come before png_read_update_info. It returns 7 for interlaced images and 1 for
    // others, the number of times all rows must be read.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    Format &format = context->image.format;
    format.width = width;
    format.height = height;
    format.bitDepth = uint8_t(depth);
    format.colorType = uint8_t(colorType);
    format.interlaced = interlace != PNG_INTERLACE_NONE;
    size_t rowBytes = png_get_rowbytes(png, info);
    context->image.rows.assign(height, Bytes(rowBytes, 0));
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            // Each pass adds its pixels to what the earlier ones left in the row, so the same
            // buffers must be kept for all passes. No conversion was requested, so the samples
            // stay as the file packs them.
            png_read_row(png, context->image.rows[y].data(), nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// Walks the chunks after the 8 signature bytes and returns the last gAMA value before the first
// IDAT or IEND. CRCs are not looked at.
std::optional<uint32_t> GammaBeforeImageData(std::span<const uint8_t> file) {
    std::optional<uint32_t> gamma;
    uint64_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t length = BigEndian32(&file[at]);
        uint32_t type = BigEndian32(&file[at + 4]);
        if (type == 0x49444154 || type == 0x49454E44) break;  // IDAT, IEND
        if (type == 0x67414D41 && at + 12 <= file.size()) gamma = BigEndian32(&file[at + 8]);
        // Besides its data a chunk has 12 bytes: length, type and CRC. The 64-bit position cannot
        // wrap on a huge length; it merely ends the loop.
        at += uint64_t(length) + 12;
    }
    return gamma;
}

std::optional<RawImage> LibpngDecode(std::span<const uint8_t> file, std::string *error) {
    auto context = std::make_unique<LibpngContext>();
    context->file.assign(file.begin(), file.end());
    // Puts the correct signature into the copy, so a file whose only defect is its first eight
    // bytes still decodes.
    if (context->file.size() >= 8) std::memcpy(context->file.data(), kSignature, 8);
    if (!RunLibpng(context.get())) {
        // The message is empty when libpng failed without calling LibpngError, for instance when a
        // structure could not be created.
        if (error) *error = context->error.empty() ? "libpng failed" : context->error;
        return std::nullopt;
    }
    context->image.gamma = GammaBeforeImageData(file);
    return std::move(context->image);
}

// ---------------------------------------------------------------- files

Bytes ReadFileBytes(const std::string &path) {
    // A file that cannot be opened gives an empty result, not an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PngSuiteDir() {
    const char *dir = std::getenv("PNGSUITE_DIR");
    // An empty variable counts as unset.
    if (dir != nullptr && *dir != '\0') return dir;
    return PNGSUITE_DEFAULT_DIR;
}

std::string PngSuitePath(const std::string &name) {
    return PngSuiteDir() + "/" + name;
}

std::vector<std::string> PngSuiteFiles() {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(PngSuiteDir(), ignored)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pngtest::reference
