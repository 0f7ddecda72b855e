// The marker resolver.
#include "parallel_inflate/resolver.h"

#include <cstring>

namespace pngfilter::host::parallel {

// Keeps the latest output right-aligned in a fixed buffer and turns markers into bytes by indexing
// that buffer.
Window &Window::operator=(const Window &other) {
    std::memcpy(bytes_, other.bytes_, kWindowBytes);
    valid_ = other.valid_;
    return *this;
}

void Window::Append(const uint8_t *data, size_t count) {
    if (count >= kWindowBytes) {
        std::memcpy(bytes_, data + count - kWindowBytes, kWindowBytes);
        valid_ = kWindowBytes;
        return;
    }
    // Valid bytes end at the buffer's end, so older ones slide towards the front; the ranges
    // overlap, hence memmove.
    std::memmove(bytes_, bytes_ + count, kWindowBytes - count);
    std::memcpy(bytes_ + kWindowBytes - count, data, count);
    valid_ = valid_ + count < kWindowBytes ? valid_ + count : kWindowBytes;
}

bool ResolveMarkers(const uint16_t *symbols, size_t count, const Window &window, uint8_t *out) {
    const uint8_t *bytes = window.Bytes();
    const size_t first = kWindowBytes - window.Valid();  // lowest marker that stands for a byte
    unsigned bad = 0;
    for (size_t i = 0; i < count; ++i) {
        // Symbols shrink from two bytes to one, so working upwards in place overwrites only
        // symbols already read.
        const unsigned symbol = symbols[i];
        if (symbol < kMarker) {
            out[i] = static_cast<uint8_t>(symbol);
        } else {
            const unsigned index = symbol - kMarker;
            // With 100 valid bytes first is 32668; a lower index fails the call, though the loop
            // runs on.
            bad |= index < first;
            out[i] = bytes[index];
        }
    }
    return bad == 0;
}

}  // namespace pngfilter::host::parallel
