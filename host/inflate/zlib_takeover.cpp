// zlib taking over.
#include "inflate/zlib_takeover.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace pngfilter::host {

// Inflates source again from decoded position 0 into a scratch buffer until the new cursor stands
// at position; for 150,000 the asks are 65,536, 65,536 and 18,928 bytes, so it cannot overshoot.
bool TakeOverWithZlib(CompressedSource &source, uint64_t position,
                      std::unique_ptr<InflateCursor> *fallback, uint8_t *out, size_t count,
                      size_t *produced, CursorStatus *status) noexcept {
    try {
        std::unique_ptr<InflateCursor> zlib = MakeZlibCursor(source);
        std::vector<uint8_t> scratch(64 * 1024);
        while (zlib->Position() < position) {
            size_t skipped = 0;
            const size_t ask = static_cast<size_t>(
                std::min<uint64_t>(scratch.size(), position - zlib->Position()));
            // Stopping early is judged by the position below, not by this status.
            if (zlib->Produce(scratch.data(), ask, &skipped) != CursorStatus::kOk) break;
        }
        if (zlib->Position() != position) return false;
        size_t more = 0;
        *status = zlib->Produce(out + *produced, count - *produced, &more);
        *produced += more;
        *fallback = std::move(zlib);
        // Also returned when zlib's own call fails or ends; the caller learns that from *status.
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace pngfilter::host
