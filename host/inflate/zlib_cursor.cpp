// The zlib inflate cursor. Clones are made with inflateCopy; zlib's memory
// is counted per cursor, so that the decoded stream can keep its
// checkpoints within their budget.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "inflate/inflate_cursor.h"
#include "module/host_error.h"

namespace pngfilter::host {
namespace {

// Every block zlib allocates begins with its size, so that the count of
// bytes held (the allocator's opaque value) can be kept on free.
constexpr size_t kHeaderBytes = alignof(std::max_align_t);

voidpf CountedAlloc(voidpf opaque, uInt items, uInt size) {
    size_t bytes = static_cast<size_t>(items) * size;
    void *block = std::malloc(bytes + kHeaderBytes);
    if (block == nullptr) {
        return Z_NULL;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    *static_cast<size_t *>(opaque) += bytes;
    return static_cast<char *>(block) + kHeaderBytes;
}

void CountedFree(voidpf opaque, voidpf address) {
    char *block = static_cast<char *>(address) - kHeaderBytes;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    *static_cast<size_t *>(opaque) -= bytes;
    std::free(block);
}

class ZlibCursor final : public InflateCursor {
public:
    explicit ZlibCursor(CompressedSource &source) : input_(source) {
        zs_.zalloc = &CountedAlloc;
        zs_.zfree = &CountedFree;
        zs_.opaque = &allocated_;
        if (inflateInit(&zs_) != Z_OK) {
            throw HostError("cannot start zlib's inflater: out of memory");
        }
    }

    ZlibCursor(const ZlibCursor &other, bool withInput)
        : input_(other.input_, withInput),
          position_(other.position_),
          streamEnded_(other.streamEnded_) {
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
            size_t room = std::min<size_t>(count - *produced, UINT32_MAX);
            uInt offered = static_cast<uInt>(std::min<size_t>(input_.Available(), UINT32_MAX));
            zs_.next_in = const_cast<Bytef *>(input_.Data());
            zs_.avail_in = offered;
            zs_.next_out = out + *produced;
            zs_.avail_out = static_cast<uInt>(room);
            int rc = inflate(&zs_, Z_NO_FLUSH);
            input_.Consume(offered - zs_.avail_in);
            size_t made = room - zs_.avail_out;
            *produced += made;
            position_ += made;
            if (rc == Z_STREAM_END) {
                streamEnded_ = true;
            } else if (rc == Z_BUF_ERROR && input == SourceStatus::kUnreachable) {
                return Fail(*produced, count,
                            "the compressed image data cannot be read again (the file cannot "
                            "be sought to it)");
            } else if (rc == Z_BUF_ERROR && input == SourceStatus::kEnd) {
                return Fail(*produced, count,
                            "the compressed image data stops before the image is complete (the "
                            "file may be truncated)");
            } else if (rc == Z_NEED_DICT) {
                return Fail(*produced, count,
                            "the compressed image data asks for a preset dictionary, which PNG "
                            "does not allow");
            } else if (rc == Z_DATA_ERROR) {
                return Fail(*produced, count,
                            std::string("the compressed image data is damaged (") +
                                (zs_.msg != nullptr ? zs_.msg : "invalid data") + ")");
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

    CursorInput input_;
    z_stream zs_{};
    size_t allocated_ = 0;  // bytes zlib holds for this cursor
    uint64_t position_ = 0;
    bool streamEnded_ = false;
    std::string failure_;
};

}  // namespace

std::unique_ptr<InflateCursor> MakeZlibCursor(CompressedSource &source) {
    return std::make_unique<ZlibCursor>(source);
}

}  // namespace pngfilter::host
