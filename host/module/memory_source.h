// Bytes the caller holds in memory, read in place: nothing is copied until a
// read asks for it and no file is touched.
#pragma once

#include <algorithm>
#include <cstring>

#include "module/byte_source.h"

namespace pngfilter::host {

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

    int64_t ReadAt(int64_t offset, uint8_t *out, size_t count) override {
        if (offset < 0) {
            return -1;
        }
        if (static_cast<uint64_t>(offset) >= size_) {
            return 0;
        }
        size_t n = std::min(count, size_ - static_cast<size_t>(offset));
        // A read of nothing may come with no buffer; memcpy must not see it.
        if (n != 0) {
            std::memcpy(out, bytes_ + offset, n);
        }
        return static_cast<int64_t>(n);
    }
    int64_t Size() const override { return static_cast<int64_t>(size_); }
    bool Direct() const override { return true; }
    const uint8_t *Bytes() const { return bytes_; }

private:
    const uint8_t *bytes_;
    size_t size_;
};

}  // namespace pngfilter::host
