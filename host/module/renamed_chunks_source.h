// A view of a source in which some chunks carry other type letters: the way
// to show the filter a file without a chunk it would act on (gAMA becomes
// "gAMa", an ancillary type nobody knows, which the filter passes over; it
// does not check CRCs). Nothing is copied but the bytes a read asks for.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "module/byte_source.h"

namespace pngfilter::host {

class RenamedChunksSource final : public ByteSource {
public:
    // chunks: offsets of the chunks' length fields; type: their new letters.
    RenamedChunksSource(ByteSource &inner, std::vector<int64_t> chunks, const char type[4])
        : inner_(inner), chunks_(std::move(chunks)) {
        std::memcpy(type_, type, 4);
    }

    int64_t ReadAt(int64_t offset, uint8_t *out, size_t count) override {
        int64_t n = inner_.ReadAt(offset, out, count);
        for (int64_t chunk : chunks_) {
            int64_t from = std::max(chunk + 4, offset);
            int64_t to = std::min(chunk + 8, offset + std::max<int64_t>(n, 0));
            for (int64_t at = from; at < to; ++at) {
                out[at - offset] = static_cast<uint8_t>(type_[at - chunk - 4]);
            }
        }
        problem_ = inner_.Problem();
        return n;
    }
    int64_t Size() const override { return inner_.Size(); }
    bool Direct() const override { return inner_.Direct(); }
    bool Ended() const override { return inner_.Ended(); }

private:
    ByteSource &inner_;
    std::vector<int64_t> chunks_;
    char type_[4];
};

}  // namespace pngfilter::host
