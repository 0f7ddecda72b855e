// Reading PNG's big-endian fields in test code, written apart from the
// module's own reader so that tests do not check the module against itself.
#pragma once

#include <cstdint>

namespace pngtest {

inline uint32_t ReadBe32(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

}  // namespace pngtest
