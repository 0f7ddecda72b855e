// Errors the host library reports to its callers: always a plain sentence
// that names the file, says what is wrong and, where it can, what to do.
#pragma once

#include <pngfilter/host/export.h>

#include <stdexcept>
#include <string>

namespace pngfilter::host {

class PNGFILTER_HOST_API HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace pngfilter::host
