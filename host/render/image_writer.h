// Writers for rendered images, fed one row at a time so that the whole image
// is never held: PNG (with libpng), PAM, PPM and PGM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "render/renderer.h"

namespace pngfilter::host {

enum class ImageFileFormat { kPng, kPam, kPpm, kPgm };

// The format named by a file's extension or a --format value (".png",
// "png", ...), if any.
std::optional<ImageFileFormat> FormatFromExtension(const std::string &path);
std::optional<ImageFileFormat> FormatFromName(const std::string &name);
// "png", "pam", "ppm" or "pgm": the name and the file extension.
const char *FormatName(ImageFileFormat format);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes the header; rows follow in order from the top.
    virtual void Begin(uint32_t width, uint32_t height, PixelFormat format) = 0;
    // One rendered row of width * Channels(format) bytes.
    virtual void WriteRow(const uint8_t *row) = 0;
    // Completes the file; throws HostError when anything could not be written.
    virtual void Finish() = 0;
};

// Writers into an open stdio stream, which they do not close. name is the
// file's name for messages. PPM carries no alpha (it is dropped) and PGM no
// colour (RGB becomes its luma, 0.299 R + 0.587 G + 0.114 B).
std::unique_ptr<ImageWriter> MakeImageWriter(ImageFileFormat format, std::FILE *out,
                                             const std::string &name);

}  // namespace pngfilter::host
