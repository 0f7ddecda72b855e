// A plain PNG row decoder written straight from the PNG standard's formulas,
// independent of the module's code, plus a reference that decodes files with
// the system's libpng. Tests derive every expected row from here.
//
// Rows here are always "raw": unfiltered, at the file's bit depth, samples
// packed as in PNG (sub-byte samples most significant bits first, 16-bit
// samples big-endian). ExpectedDelivery turns raw rows into the rows the
// host should receive.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pngtest::reference {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// The IHDR fields that decide the row layout.
struct Format {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 8;
    uint8_t colorType = 0;
    bool interlaced = false;
};

std::string Describe(const Format &format);

uint32_t SamplesPerPixel(uint8_t colorType);
uint32_t BitsPerPixel(const Format &format);
// Bytes of a row of the given number of pixels (filter byte not counted).
uint64_t RowBytes(uint64_t pixels, uint32_t bitsPerPixel);
// The filter distance: bytes per complete pixel, rounded up to 1.
uint32_t FilterDistance(uint32_t bitsPerPixel);

// The PNG standard's Adam7 table, passes 1 to 7 at indices 0 to 6.
struct Adam7Pass {
    uint32_t startRow, startColumn, rowStep, columnStep;
};
extern const std::array<Adam7Pass, 7> kAdam7;
uint32_t PassWidth(int pass, uint32_t width);
uint32_t PassHeight(int pass, uint32_t height);

// Row filters, the obvious way: a, b, c as in the PNG standard.
uint8_t Paeth(int a, int b, int c);
// Reverses filter `type` (types other than 1-4 leave the row alone). An
// empty prior stands for the first row: every prior byte counts as 0.
Bytes Unfilter(uint8_t type, std::span<const uint8_t> filtered, std::span<const uint8_t> prior,
               uint32_t distance);
// Applies filter `type` to a raw row (for building test data).
Bytes Filter(uint8_t type, std::span<const uint8_t> raw, std::span<const uint8_t> prior,
             uint32_t distance);

// Pixel x of a raw row: the sample bits for fewer than 8 bits per pixel,
// else the pixel's bytes as a big-endian number (up to 8 bytes).
uint64_t PixelAt(std::span<const uint8_t> row, uint32_t x, uint32_t bitsPerPixel);
void SetPixel(std::span<uint8_t> row, uint32_t x, uint32_t bitsPerPixel, uint64_t value);

// Adam7 as whole reduced images: SplitPasses cuts an image into its seven
// passes (empty passes have no rows), Deinterlace puts them back together.
std::array<Rows, 7> SplitPasses(const Rows &image, const Format &format);
Rows Deinterlace(const std::array<Rows, 7> &passes, const Format &format);

// A whole image, rows raw, with the gAMA value that precedes its image data.
struct RawImage {
    Format format;
    Rows rows;
    std::optional<uint32_t> gamma;
};

// Random raw rows (padding bits after the last sample zero).
Rows RandomRows(const Format &format, uint32_t seed);

// The decompressed image data: every row (of every non-empty pass, in pass
// order) as its filter-type byte and filtered bytes. filterFor picks the
// type of row `row` of pass `pass` (pass 0 for non-interlaced images).
using FilterChooser = std::function<uint8_t(int pass, uint32_t row)>;
Bytes EncodeImageData(const Rows &rows, const Format &format, const FilterChooser &filterFor);
// Every row with filter type (pass * 7 + row) % 5, so all five occur.
Bytes EncodeImageData(const Rows &rows, const Format &format);
// Position of row `row` of pass `pass` in the image data.
uint64_t PassRowPosition(const Format &format, int pass, uint32_t row);
// The reverse of EncodeImageData; nullopt when the data is too short.
std::optional<Rows> DecodeImageData(std::span<const uint8_t> data, const Format &format);

// Gamma: entry x of row k is floor(M * (x / M)^(12 / k) + 0.5), in double
// precision, M = levels - 1; row 0 of the 16-level curve is all zero.
uint8_t GammaEntry(uint32_t levels, uint32_t k, uint32_t x);
// k for a gAMA value: (gamma + 5000) / 10000, without overflow.
uint64_t GammaRowIndex(uint32_t gamma);

// One row as the host should receive it: the colour row and, for images
// with alpha, the alpha row (one byte per pixel).
struct DeliveredRow {
    Bytes colour;
    Bytes alpha;
};
// Bits of the delivered colour row that carry samples; bits beyond them
// (padding) are not compared.
uint64_t DeliveredColourBits(const Format &format);
// Maps one raw row through the gamma rules of interlaced images (no change
// when they do not apply).
Bytes MapGamma(const Bytes &raw, const Format &format, std::optional<uint32_t> gamma);
DeliveredRow ConvertRow(const Bytes &raw, const Format &format);
// Every row the host should receive, top to bottom.
std::vector<DeliveredRow> ExpectedDelivery(const RawImage &image);

// Compares the sample bits of two delivered rows; explains a mismatch.
bool SameDeliveredRow(const DeliveredRow &expected, const DeliveredRow &actual,
                      const Format &format, std::string *why);

// The libpng reference: decodes a PNG file (signature replaced by a correct
// one, CRC errors ignored) into raw rows. The gamma field comes from the
// file's last gAMA chunk before the first IDAT or IEND chunk.
std::optional<RawImage> LibpngDecode(std::span<const uint8_t> file, std::string *error);
// The gAMA value the module sees: the first four data bytes of the last
// gAMA chunk before the image data.
std::optional<uint32_t> GammaBeforeImageData(std::span<const uint8_t> file);

// Files.
Bytes ReadFileBytes(const std::string &path);
std::string PngSuiteDir();  // PNGSUITE_DIR, else the compiled-in default
std::string PngSuitePath(const std::string &name);
std::vector<std::string> PngSuiteFiles();  // every *.png, sorted

}  // namespace pngtest::reference
