// What every C entry point does at its edge: nothing thrown gets out (memory
// running out becomes PNGFILTER_ERROR_NO_MEMORY), formats are checked, and
// sentences are copied into the caller's fixed-size buffers.
#pragma once

#include <pngfilter/pngfilter.h>

#include <cstring>
#include <new>
#include <string>

#include "c_interface/decoder.h"
#include "render/output_format.h"

namespace pngfilter::host {

// Copies text into out (size bytes, NUL-terminated, cut when longer).
inline void CopyMessage(char *out, size_t size, const std::string &text) noexcept {
    if (out == nullptr || size == 0) {
        return;
    }
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The number a C caller passed for an enum parameter, read from its bytes: a
// C caller may pass any int, which need not be a value of the C++ enum type,
// so the parameter is never loaded as one.
template <typename Enum>
int CallerValue(const Enum &value) {
    static_assert(sizeof(Enum) == sizeof(int));
    int raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

inline bool KnownFormat(int format) {
    return format >= PNGFILTER_FORMAT_RGBA8 && format <= PNGFILTER_FORMAT_BGRA8;
}

inline std::string UnknownFormatMessage(int format) {
    return "unknown pixel format " + std::to_string(format) +
           "; the formats are PNGFILTER_FORMAT_RGBA8, _RGB8, _GRAY8 and _BGRA8";
}

// Runs body (returning a code) with the decoder, turning anything thrown into
// a code and a sentence on the decoder.
template <typename Body>
int Guarded(Decoder &decoder, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return decoder.Fail(PNGFILTER_ERROR_NO_MEMORY, "out of memory");
    } catch (const std::exception &error) {
        try {
            return decoder.Fail(PNGFILTER_ERROR_MODULE, error.what());
        } catch (...) {
            return PNGFILTER_ERROR_NO_MEMORY;
        }
    } catch (...) {
        return PNGFILTER_ERROR_MODULE;
    }
}

}  // namespace pngfilter::host
