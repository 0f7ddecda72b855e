// libpng's decoding of a PNG file in memory to each pixel format of the C
// interface, with the transforms a libpng user writes for it: the reference of
// the C interface's tests.
#pragma once

#include <pngfilter/pngfilter.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capitest {

using Bytes = std::vector<uint8_t>;

struct LibpngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes pixels;  // rows width * bytes a pixel apart
};

// nullopt when libpng refuses the file (error is then its message).
std::optional<LibpngImage> LibpngDecode(const Bytes &png, pngfilter_format format,
                                        std::string *error = nullptr);

}  // namespace capitest
