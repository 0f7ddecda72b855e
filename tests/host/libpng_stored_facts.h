// What libpng reports of a file's stored chunks (png_get_*), the reference for
// the host library's facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

struct LibpngText {
    std::string chunkType;  // from png_text's compression field
    std::string keyword;
    std::string value;
    std::string language;
    std::string translatedKeyword;
};

struct LibpngStoredFacts {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
    std::optional<uint32_t> gamma;
    std::optional<std::vector<uint32_t>> chromaticities;  // white, red, green, blue: x, y
    std::optional<int> srgbIntent;
    std::optional<std::string> iccpName;
    std::optional<std::vector<uint32_t>> physical;        // x, y, unit
    std::optional<std::vector<uint8_t>> significantBits;  // the type's channels
    std::optional<std::vector<uint16_t>> background;      // index, grey, or red, green, blue
    std::optional<std::vector<int>> time;                 // year, month, day, h, m, s
    std::vector<uint8_t> palette;                         // PLTE entries, 3 bytes each
    std::vector<uint8_t> paletteAlphas;                   // tRNS of a palette image
    std::optional<std::vector<uint16_t>> transparentColour;
    std::vector<LibpngText> texts;  // before and after the image data
};

// Reads the file whole with libpng, so that chunks after the image data count
// too; throws when libpng fails.
LibpngStoredFacts ReadLibpngStoredFacts(const std::vector<uint8_t> &png);

}  // namespace hosttest
