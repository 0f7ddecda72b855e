/*
 * Streams one chunk's data through a buffer of at most 64 KiB, so a large chunk is never held
 * whole. Next and ReadTerminated consume from the buffer and call Fill once it is empty; begin_
 * and end_ bound the unread bytes, and consumed_ counts those handed out.
 */
#include "facts/chunk_data.h"

#include <algorithm>

namespace pngfilter::host {
namespace {

constexpr size_t kPiece = 64 * 1024;

}  // namespace

ChunkData::ChunkData(const FactsReader &read, uint64_t offset, uint32_t length)
    : read_(read), offset_(offset), length_(length) {}

bool ChunkData::Fill() {
    // Of 100000 bytes, the first fill takes 65536; once those are consumed, 34464 are left.
    const uint64_t fetched = consumed_ + (end_ - begin_);
    const uint64_t left = length_ - fetched;
    if (left == 0 || failed_) return false;
    if (buffer_.empty()) buffer_.resize(static_cast<size_t>(std::min<uint64_t>(length_, kPiece)));
    // Keep what is unread at the front.
    std::copy(buffer_.begin() + begin_, buffer_.begin() + end_, buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size() - end_));
    if (want == 0) return true;
    const int64_t got = read_(offset_ + fetched, buffer_.data() + end_, want);
    if (got <= 0) {
        failed_ = true;
        return false;
    }
    end_ += static_cast<size_t>(std::min<int64_t>(got, static_cast<int64_t>(want)));
    // A short read still delivers its bytes; the next Fill then returns false.
    if (static_cast<size_t>(got) < want) failed_ = true;
    return true;
}

// May give fewer than count bytes, and none at the end or after a failure. The pointer holds only
// until the next call, which may refill the buffer.
std::pair<const uint8_t *, size_t> ChunkData::Next(size_t count) {
    if (begin_ == end_) Fill();
    const size_t n = std::min(count, end_ - begin_);
    const uint8_t *p = buffer_.data() + begin_;
    begin_ += n;
    consumed_ += n;
    return {p, n};
}

bool ChunkData::ReadTerminated(size_t limit, std::string &out) {
    out.clear();
    for (;;) {
        if (begin_ == end_ && !Fill()) return false;
        const uint8_t *p = buffer_.data() + begin_;
        const size_t n = end_ - begin_;
        const uint8_t *nul = std::find(p, p + n, uint8_t{0});
        const size_t before = static_cast<size_t>(nul - p);
        // The limit excludes the terminator. On failure out may hold earlier pieces.
        if (out.size() + before > limit) return false;
        out.append(reinterpret_cast<const char *>(p), before);
        const size_t used = before + (nul != p + n ? 1 : 0);
        begin_ += used;
        consumed_ += used;
        if (nul != p + n) return true;
    }
}

}  // namespace pngfilter::host
