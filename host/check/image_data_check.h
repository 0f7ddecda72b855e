// The image data of a PNG file, the IDAT chunks' contents in order: one
// complete zlib stream with a good Adler-32 and nothing after it, which
// inflates to exactly the rows the header describes (every Adam7 pass of an
// interlaced image), each behind a filter-type byte PNG defines. Streams:
// memory stays constant whatever the image size.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "check/png_header.h"

namespace pngfilter::host {

class ImageDataCheck {
public:
    // The header must be valid.
    explicit ImageDataCheck(const PngHeader &header);
    ~ImageDataCheck();
    ImageDataCheck(const ImageDataCheck &) = delete;
    ImageDataCheck &operator=(const ImageDataCheck &) = delete;

    // The data of the next IDAT chunk; returns what is wrong with the image
    // data so far, or an empty string. Call no more once it found a problem.
    std::string Feed(const uint8_t *data, size_t size);
    // After the last IDAT chunk: what is missing, or an empty string.
    std::string Finish();

private:
    std::string TakeRows(const uint8_t *data, size_t size);
    std::string Where() const;  // "row 3 of 8 (pass 2)"

    z_stream zlib_{};
    bool zlibReady_ = false;
    bool streamEnded_ = false;
    PassGeometry passes_[kMaxPasses];
    int passCount_ = 0;
    int pass_ = 0;           // the pass of the next byte
    uint64_t row_ = 0;       // its row in the pass
    uint64_t rowLeft_ = 0;   // bytes of the row still to come; 0: the filter byte is next
    uint64_t needed_ = 0;    // bytes the rows take, filter bytes included
    uint64_t received_ = 0;  // bytes inflated so far
};

}  // namespace pngfilter::host
