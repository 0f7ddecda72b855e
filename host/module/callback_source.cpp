#include "module/callback_source.h"

#include <algorithm>

namespace pngfilter::host {

int64_t CallbackSource::ReadAt(int64_t offset, uint8_t *out, size_t count) {
    if (offset < 0) {
        return -1;
    }
    if (offset >= size_) {
        return 0;
    }
    count = std::min<uint64_t>(count, static_cast<uint64_t>(size_ - offset));
    size_t done = 0;
    while (done < count) {
        uint64_t at = static_cast<uint64_t>(offset) + done;
        int64_t n = read_(at, out + done, count - done);
        if (n < 0 || static_cast<uint64_t>(n) > count - done) {
            problem_ =
                name_ + ": the read callback " +
                (n < 0 ? std::string("failed") : "reported more bytes than it was asked for") +
                " at offset " + std::to_string(at);
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) {
            // The end: the size is known from here on, and a size the caller
            // gave that is larger is corrected.
            size_ = static_cast<int64_t>(at);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace pngfilter::host
