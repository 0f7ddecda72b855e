// How a decode through the C interface compares with libpng's for one file
// and format, and which of the differences the README lists explains it.
#pragma once

#include <pngfilter/pngfilter.h>

#include <string>

#include "c_interface/libpng_formats.h"

namespace capitest {

struct Agreement {
    bool same = false;        // identical pixels, or both refuse the file
    std::string cause;        // for a difference: the README's listed cause, or empty
    std::string description;  // what differs, for the failure message
};

Agreement CompareWithLibpng(const Bytes &png, pngfilter_format format);

const char *FormatName(pngfilter_format format);

}  // namespace capitest
