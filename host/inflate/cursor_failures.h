// The phrases the inflate cursors fail with, in zlib's words where zlib has
// them, and zlib's reading of the two zlib header bytes: every cursor
// refuses the same data with the same words.
#pragma once

#include <cstdint>
#include <string>

namespace pngfilter::host {

inline constexpr char kTruncatedData[] =
    "the compressed image data stops before the image is complete (the file may be truncated)";
inline constexpr char kUnreachableData[] =
    "the compressed image data cannot be read again (the file cannot be sought to it)";
inline constexpr char kDictionaryData[] =
    "the compressed image data asks for a preset dictionary, which PNG does not allow";

inline std::string DamagedData(const char *what) {
    return std::string("the compressed image data is damaged (") + what + ")";
}

// What zlib finds wrong with the header bytes, in the order it checks them;
// empty when they are acceptable. A preset dictionary is not checked here:
// zlib reads the dictionary's identifier before it asks for one.
inline std::string HeaderProblem(uint8_t cmf, uint8_t flg) {
    if (((cmf << 8) | flg) % 31 != 0) return DamagedData("incorrect header check");
    if ((cmf & 0x0f) != 8) return DamagedData("unknown compression method");
    if ((cmf >> 4) + 8 > 15) return DamagedData("invalid window size");
    return {};
}

}  // namespace pngfilter::host
