// A whole image in a chosen pixel format in one call, for C++ programs: the
// C interface's decode (<pngfilter/pngfilter.h>: the same pixels, formats,
// module search and messages) into a std::vector. C++-only, like every
// header under pngfilter/host/ (see <pngfilter/host.h>).
#pragma once

#include <pngfilter/host/export.h>
#include <pngfilter/pngfilter.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pngfilter::host {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;  // width * bytes a pixel
    pngfilter_format format = PNGFILTER_FORMAT_RGBA8;
    std::vector<uint8_t> pixels;
    int code = PNGFILTER_OK;  // PNGFILTER_OK or a PNGFILTER_ERROR_* code
    std::string message;      // on failure: a plain sentence naming the cause

    bool Ok() const { return code == PNGFILTER_OK; }
};

// The PNG file in memory (not copied) or at path, decoded whole in format.
PNGFILTER_HOST_API Image DecodeImage(const void *png, size_t size, pngfilter_format format);
PNGFILTER_HOST_API Image DecodeImageFile(const std::string &path, pngfilter_format format);

}  // namespace pngfilter::host
