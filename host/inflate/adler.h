// Adler-32 for the cursors that compute it themselves: ISA-L's vectorised routine where the
// host is built with ISA-L (several times zlib's speed), zlib's otherwise.
// Same running value as zlib's adler32 (start with 1).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#ifdef PNGFILTER_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace pngfilter::host {

inline uint32_t Adler32(uint32_t adler, const uint8_t *data, size_t count) {
#ifdef PNGFILTER_HAVE_ISAL
    return isal_adler32(adler, data, count);
#else
    return static_cast<uint32_t>(adler32_z(adler, data, count));
#endif
}

}  // namespace pngfilter::host
