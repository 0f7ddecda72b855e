// The zlib inflate cursor. Clones are made with inflateCopy; zlib's memory
// is counted per cursor, so that the decoded stream can keep its
// checkpoints within their budget.
//
// zlib inflates the deflate data raw; the cursor reads the two header bytes
// and the Adler-32 behind the data itself, checking them as zlib would, in
// zlib's words, and computes the Adler-32 with the fastest routine the
// library has (ISA-L's when built in: several times zlib's speed, which on
// stored data is half of zlib's inflating time).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "inflate/adler.h"
#include "inflate/cursor_failures.h"
#include "inflate/inflate_cursor.h"
#include "inflate/recycled_memory.h"
#include "module/host_error.h"

namespace pngfilter::host {
namespace {

// Every block zlib allocates begins with its size, so that the count of
// bytes held (the allocator's opaque value) can be kept on free.
constexpr size_t kHeaderBytes = alignof(std::max_align_t);

voidpf CountedAlloc(voidpf opaque, uInt items, uInt size) {
    size_t bytes = static_cast<size_t>(items) * size;
    uint8_t *block = nullptr;
    try {
        // The state and the window of one file serve the next (recycled_memory.h).
        block = TakeBlock(bytes + kHeaderBytes);
    } catch (const std::bad_alloc &) {
        return Z_NULL;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    *static_cast<size_t *>(opaque) += bytes;
    return block + kHeaderBytes;
}

void CountedFree(voidpf opaque, voidpf address) {
    char *block = static_cast<char *>(address) - kHeaderBytes;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    *static_cast<size_t *>(opaque) -= bytes;
    GiveBack(reinterpret_cast<uint8_t *>(block), bytes + kHeaderBytes);
}

class ZlibCursor final : public InflateCursor {
public:
    explicit ZlibCursor(CompressedSource &source) : input_(source) {
        zs_.zalloc = &CountedAlloc;
        zs_.zfree = &CountedFree;
        zs_.opaque = &allocated_;
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
            throw HostError("cannot start zlib's inflater: out of memory");
        }
    }

    ZlibCursor(const ZlibCursor &other, bool withInput)
        : input_(other.input_, withInput),
          position_(other.position_),
          streamEnded_(other.streamEnded_),
          stage_(other.stage_),
          wrapper_(other.wrapper_),
          wrapperHave_(other.wrapperHave_),
          adler_(other.adler_) {
        // inflateCopy allocates through the original's allocator with its
        // opaque value and copies that value into the clone: for the call,
        // it points at the clone's own count.
        auto &from = const_cast<z_stream &>(other.zs_);
        voidpf own = from.opaque;
        from.opaque = &allocated_;
        int rc = inflateCopy(&zs_, &from);
        from.opaque = own;
        if (rc != Z_OK) {
            throw std::bad_alloc();
        }
        zs_.next_in = Z_NULL;
        zs_.avail_in = 0;
    }

    ~ZlibCursor() override { inflateEnd(&zs_); }

    uint64_t Position() const override { return position_; }

    CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) override {
        *produced = 0;
        if (!failure_.empty()) {
            return CursorStatus::kFailed;
        }
        // Without more input zlib may still have output to give: the rest
        // of a match, codes already taken in. Only a call that makes no
        // progress then means the data stops.
        SourceStatus input = SourceStatus::kData;
        while (*produced < count) {
            if (streamEnded_) {
                return CursorStatus::kEnd;
            }
            if (input_.Available() == 0 && input == SourceStatus::kData) {
                input = input_.Refill();
            }
            if (stage_ != Stage::kData) {
                // The header before the data, or the Adler-32 behind it.
                if (input_.Available() == 0) {
                    return Starved(*produced, count, input);
                }
                std::string problem = TakeWrapper();
                if (!problem.empty()) {
                    return Fail(*produced, count, std::move(problem));
                }
                continue;
            }
            size_t room = std::min<size_t>(count - *produced, UINT32_MAX);
            uInt offered = static_cast<uInt>(std::min<size_t>(input_.Available(), UINT32_MAX));
            zs_.next_in = const_cast<Bytef *>(input_.Data());
            zs_.avail_in = offered;
            zs_.next_out = out + *produced;
            zs_.avail_out = static_cast<uInt>(room);
            int rc = inflate(&zs_, Z_NO_FLUSH);
            input_.Consume(offered - zs_.avail_in);
            size_t made = room - zs_.avail_out;
            adler_ = Adler32(adler_, out + *produced, made);
            *produced += made;
            position_ += made;
            if (rc == Z_STREAM_END) {
                stage_ = Stage::kCheck;
            } else if (rc == Z_BUF_ERROR && input != SourceStatus::kData) {
                return Starved(*produced, count, input);
            } else if (rc == Z_DATA_ERROR) {
                return Fail(*produced, count,
                            DamagedData(zs_.msg != nullptr ? zs_.msg : "invalid data"));
            } else if (rc == Z_MEM_ERROR) {
                return Fail(*produced, count, "out of memory while decompressing the image data");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return Fail(*produced, count, "zlib failed while decompressing the image data");
            }
        }
        return CursorStatus::kOk;
    }

    const std::string &Failure() const override { return failure_; }

    std::unique_ptr<InflateCursor> Clone(bool withInput) const override {
        return std::make_unique<ZlibCursor>(*this, withInput);
    }

    size_t MemoryUse() const override { return sizeof(*this) + allocated_ + input_.MemoryUse(); }

private:
    // zlib may find damage just behind the last byte asked for (the next
    // block's header) in the call that produced it; the bytes produced are
    // whole, so the call succeeds and the next one fails.
    CursorStatus Fail(size_t produced, size_t wanted, std::string why) {
        failure_ = std::move(why);
        return produced == wanted ? CursorStatus::kOk : CursorStatus::kFailed;
    }

    // The input ran out with more wanted of it.
    CursorStatus Starved(size_t produced, size_t wanted, SourceStatus input) {
        return Fail(produced, wanted,
                    input == SourceStatus::kUnreachable ? kUnreachableData : kTruncatedData);
    }

    // Takes wrapper bytes from the input: the two header bytes (and the
    // dictionary's identifier when the header announces one, as zlib reads
    // it before it refuses) before the data, the Adler-32 behind it.
    // Returns zlib's reason when they are wrong, else empty.
    std::string TakeWrapper() {
        const size_t wanted = stage_ == Stage::kHeader ? 2 : 4;
        size_t n = std::min(input_.Available(), wanted - wrapperHave_);
        std::memcpy(wrapper_.data() + wrapperHave_, input_.Data(), n);
        input_.Consume(n);
        wrapperHave_ += n;
        if (wrapperHave_ < wanted) {
            return {};
        }
        wrapperHave_ = 0;
        switch (stage_) {
            case Stage::kHeader: {
                std::string problem = HeaderProblem(wrapper_[0], wrapper_[1]);
                stage_ = (wrapper_[1] & 0x20) != 0 ? Stage::kDictionary : Stage::kData;
                return problem;
            }
            case Stage::kDictionary: return kDictionaryData;
            case Stage::kData: break;
            case Stage::kCheck: {
                const uint32_t stored = (uint32_t{wrapper_[0]} << 24) |
                                        (uint32_t{wrapper_[1]} << 16) |
                                        (uint32_t{wrapper_[2]} << 8) | wrapper_[3];
                if (stored != adler_) return DamagedData("incorrect data check");
                streamEnded_ = true;
                return {};
            }
        }
        return {};
    }

    CursorInput input_;
    z_stream zs_{};
    size_t allocated_ = 0;  // bytes zlib holds for this cursor
    uint64_t position_ = 0;
    bool streamEnded_ = false;
    enum class Stage { kHeader, kDictionary, kData, kCheck };
    Stage stage_ = Stage::kHeader;
    std::array<uint8_t, 4> wrapper_{};  // bytes of the header or the Adler-32
    size_t wrapperHave_ = 0;            // of them taken
    uint32_t adler_ = 1;                // of the bytes produced
    std::string failure_;
};

}  // namespace

std::unique_ptr<InflateCursor> MakeZlibCursor(CompressedSource &source) {
    return std::make_unique<ZlibCursor>(source);
}

}  // namespace pngfilter::host
