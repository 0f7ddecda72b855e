// The zlib inflate cursor.
#include <zlib.h>

#include <array>
#include <string>

#include "host_error.h"
#include "inflate_cursor.h"

namespace pngfilter::host {
namespace {

constexpr size_t kInputBytes = 16 * 1024;
constexpr size_t kDiscardBytes = 16 * 1024;

class ZlibCursor final : public InflateCursor {
public:
    explicit ZlibCursor(HostStream *source) : source_(source) {
        zs_.zalloc = Z_NULL;
        zs_.zfree = Z_NULL;
        zs_.opaque = Z_NULL;
        zs_.next_in = Z_NULL;
        zs_.avail_in = 0;
        if (inflateInit(&zs_) != Z_OK) {
            throw HostError("cannot start zlib's inflater: out of memory");
        }
    }
    ~ZlibCursor() override { inflateEnd(&zs_); }

    uint64_t Position() const override { return position_; }

    bool Rewind() override {
        auto seek = reinterpret_cast<StreamSeekFn>(source_->slots[HOST_STREAM_SEEK]);
        if (seek(source_, 0, 0) != 0) {
            failure_ = "the compressed image data cannot be read again from its start";
            return false;
        }
        inflateReset(&zs_);
        zs_.next_in = Z_NULL;
        zs_.avail_in = 0;
        position_ = 0;
        sourceEnded_ = false;
        streamEnded_ = false;
        failed_ = false;
        return true;
    }

    CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) override {
        *produced = 0;
        produced_ = 0;
        wanted_ = count;
        if (failed_) {
            return CursorStatus::kFailed;
        }
        while (*produced < count) {
            if (streamEnded_) {
                return CursorStatus::kEnd;
            }
            if (zs_.avail_in == 0 && !Refill()) {
                return Fail(
                    "the compressed image data stops before the image is complete (the "
                    "file may be truncated)");
            }
            size_t room = count - *produced;
            uint8_t *target = out != nullptr ? out + *produced : discard_.data();
            if (out == nullptr && room > discard_.size()) {
                room = discard_.size();
            }
            if (room > UINT32_MAX) {
                room = UINT32_MAX;
            }
            zs_.next_out = target;
            zs_.avail_out = static_cast<uInt>(room);
            int rc = inflate(&zs_, Z_NO_FLUSH);
            size_t made = room - zs_.avail_out;
            *produced += made;
            produced_ = *produced;
            position_ += made;
            if (rc == Z_STREAM_END) {
                streamEnded_ = true;
            } else if (rc == Z_NEED_DICT) {
                return Fail(
                    "the compressed image data asks for a preset dictionary, which PNG "
                    "does not allow");
            } else if (rc == Z_DATA_ERROR) {
                return Fail(std::string("the compressed image data is damaged (") +
                            (zs_.msg != nullptr ? zs_.msg : "invalid data") + ")");
            } else if (rc == Z_MEM_ERROR) {
                return Fail("out of memory while decompressing the image data");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return Fail("zlib failed while decompressing the image data");
            }
        }
        return CursorStatus::kOk;
    }

    const std::string &Failure() const override { return failure_; }

private:
    // Fills the input buffer from the source; false when nothing more comes.
    bool Refill() {
        if (sourceEnded_) {
            return false;
        }
        auto read = reinterpret_cast<StreamReadFn>(source_->slots[HOST_STREAM_READ]);
        uint32_t got = 0;
        int32_t rc = read(source_, input_.data(), static_cast<int32_t>(input_.size()), &got);
        if (got > input_.size()) {
            got = 0;  // a source that reports more than it was given is not trusted
        }
        // The chunk stream fails with a short count at the end of the IDAT
        // data; the bytes it delivered are still used. A read that delivers
        // nothing cannot make progress, whatever its result.
        if (rc != 0 || got == 0) {
            sourceEnded_ = true;
        }
        zs_.next_in = input_.data();
        zs_.avail_in = got;
        return got > 0;
    }

    // zlib may find damage just behind the last byte asked for (the next
    // block's header) in the call that produced it; the bytes produced are
    // whole, so the call succeeds and the next one fails.
    CursorStatus Fail(std::string why) {
        failed_ = true;
        failure_ = std::move(why);
        return produced_ == wanted_ ? CursorStatus::kOk : CursorStatus::kFailed;
    }

    HostStream *source_;
    z_stream zs_{};
    uint64_t position_ = 0;
    bool sourceEnded_ = false;
    bool streamEnded_ = false;
    bool failed_ = false;
    size_t produced_ = 0;  // of the current Produce call
    size_t wanted_ = 0;
    std::string failure_;
    std::array<uint8_t, kInputBytes> input_{};
    std::array<uint8_t, kDiscardBytes> discard_{};
};

}  // namespace

std::unique_ptr<InflateCursor> MakeZlibCursor(HostStream *source) {
    return std::make_unique<ZlibCursor>(source);
}

}  // namespace pngfilter::host
