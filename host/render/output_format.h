// The pixel formats a host asks the library for, with the same numbers as
// pngfilter_format in <pngfilter/pngfilter.h>.
#pragma once

#include <cstddef>

namespace pngfilter::host {

enum class OutputFormat { kRgba8 = 1, kRgb8 = 2, kGray8 = 3, kBgra8 = 4 };

// Bytes a pixel; 0 for a value that is no format.
inline size_t OutputBytesPerPixel(OutputFormat format) {
    switch (format) {
        case OutputFormat::kRgba8:
        case OutputFormat::kBgra8: return 4;
        case OutputFormat::kRgb8: return 3;
        case OutputFormat::kGray8: return 1;
    }
    return 0;
}

}  // namespace pngfilter::host
