// Bytes from the caller's own read-at routine. Its answers are not trusted:
// a read that comes back short is asked again for the rest (only an answer
// of 0 is the end), a count beyond what was asked or any negative answer is
// a failure, and an unknown size becomes known when the end is met.
#pragma once

#include <functional>
#include <string>

#include "module/byte_source.h"

namespace pngfilter::host {

class CallbackSource final : public ByteSource {
public:
    // Returns the bytes read, 0 at the end, or a negative number on an error.
    using ReadAtFn = std::function<int64_t(uint64_t offset, uint8_t *out, size_t count)>;

    // size: the bytes the source holds, or kSizeUnknown. name is for messages.
    CallbackSource(ReadAtFn read, int64_t size, std::string name)
        : read_(std::move(read)), size_(size), name_(std::move(name)) {}

    int64_t ReadAt(int64_t offset, uint8_t *out, size_t count) override;
    int64_t Size() const override { return size_; }

private:
    ReadAtFn read_;
    int64_t size_;
    std::string name_;
};

}  // namespace pngfilter::host
