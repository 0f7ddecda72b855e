// Markers into bytes, once the window before a span's start is known, and
// the window carried forward over decoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parallel_inflate/marker_decoder.h"

namespace pngfilter::host::parallel {

// The last 32 KiB of decoded data, or all of it while there is less.
class Window {
public:
    Window() = default;
    Window(const Window &other) { *this = other; }
    Window &operator=(const Window &other);
    // Bytes valid: the last Valid() of Bytes()[0, kWindowBytes).
    size_t Valid() const { return valid_; }
    const uint8_t *Bytes() const { return bytes_; }
    void Append(const uint8_t *data, size_t count);
    void Set(const uint8_t *data, size_t count) {
        valid_ = 0;
        Append(data, count);
    }

private:
    uint8_t bytes_[kWindowBytes] = {};
    size_t valid_ = 0;
};

// Writes the bytes of count symbols into out (which may be the symbols'
// own memory). False when a marker stands for a byte before the start of
// the data (zlib: a distance too far back).
bool ResolveMarkers(const uint16_t *symbols, size_t count, const Window &window, uint8_t *out);

}  // namespace pngfilter::host::parallel
