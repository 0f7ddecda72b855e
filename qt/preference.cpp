#include "preference.h"

#include <cstdlib>
#include <cstring>

namespace pngfilter_qt {

bool TakesOverPng() {
    // Read at every call: a test or a program may set it before any reader.
    const char *value = std::getenv("PNGFILTER_QT_PREFER");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace pngfilter_qt
