// Where a PNG file's bytes come from, for the host's stream and for the
// chunk readers beside it: read at any offset, with a size that may become
// known only once the end is reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pngfilter::host {

class ByteSource {
public:
    // What Size() says while the end has not been found.
    static constexpr int64_t kSizeUnknown = INT64_MAX;

    virtual ~ByteSource() = default;
    // Reads up to count bytes at offset: the count, fewer only at the end of
    // the bytes (0 at or past it), or -1 on a failure (Problem() says why when
    // the cause is the source's own).
    virtual int64_t ReadAt(int64_t offset, uint8_t *out, size_t count) = 0;
    // The number of bytes, or kSizeUnknown until a read has met the end.
    virtual int64_t Size() const = 0;
    // Reads are as cheap as a copy (memory): no buffer in front is needed.
    virtual bool Direct() const { return false; }
    // A read may come back short before the end (it failed part-way): only
    // sources that arrive over time (pipes) say so.
    virtual bool Ended() const { return true; }
    // Why reads failed when the cause is the source's, not the filter's;
    // empty otherwise.
    const std::string &Problem() const { return problem_; }

protected:
    std::string problem_;
};

}  // namespace pngfilter::host
