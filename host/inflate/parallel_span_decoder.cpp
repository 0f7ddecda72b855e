// One span's decode.
#include "inflate/parallel_span_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "inflate/parallel_block_finder.h"
#include "inflate/parallel_marker_decoder.h"

namespace pngfilter::host::parallel {
namespace {

// The raw inflater from a block boundary, given its window.
class RawZlib {
public:
    RawZlib() {
        if (inflateInit2(&zs_, -15) != Z_OK) throw std::bad_alloc();
    }
    ~RawZlib() { inflateEnd(&zs_); }
    RawZlib(const RawZlib &) = delete;
    RawZlib &operator=(const RawZlib &) = delete;
    z_stream &Stream() { return zs_; }

private:
    z_stream zs_{};
};

// Decodes with zlib from bit (of data) with window, into plain, until the
// first boundary at or beyond endBit; the result's end and plain count
// stand at the last boundary reached.
void DecodeKnown(const SpanTask &task, uint64_t bit, const uint8_t *window, size_t windowBytes,
                 SpanResult &result) {
    RawZlib raw;
    z_stream &zs = raw.Stream();
    if (windowBytes > 0) inflateSetDictionary(&zs, window, static_cast<uInt>(windowBytes));
    const uint8_t *data = task.data.data();
    const size_t size = task.data.size();
    size_t byte = static_cast<size_t>(bit / 8);
    const int skip = static_cast<int>(bit % 8);
    if (skip != 0) {
        if (byte >= size) return;
        inflatePrime(&zs, 8 - skip, data[byte] >> skip);
        ++byte;
    }
    uint8_t *plain = result.Plain();
    const size_t room = task.maxBytes - 2 * result.markedCount;
    zs.next_in = const_cast<Bytef *>(data + byte);
    zs.avail_in = static_cast<uInt>(size - byte);
    zs.next_out = plain;
    zs.avail_out = static_cast<uInt>(room);
    const uint64_t baseBit = task.base * 8;
    for (;;) {
        const int rc = inflate(&zs, Z_BLOCK);
        const uint64_t at =
            static_cast<uint64_t>(zs.next_in - data) * 8 - static_cast<uint64_t>(zs.data_type & 63);
        const size_t made = room - zs.avail_out;
        if (rc == Z_STREAM_END || (rc == Z_OK && (zs.data_type & 128) != 0)) {
            result.end = baseBit + at;
            result.plainCount = made;
            result.final = rc == Z_STREAM_END;
            if (result.final || result.end >= task.endBit) break;
        } else if (rc != Z_OK || zs.avail_in == 0 || zs.avail_out == 0) {
            break;  // damage, or out of input or room inside a block
        }
    }
    result.plainAdler = static_cast<uint32_t>(adler32_z(1, plain, result.plainCount));
}

}  // namespace

void DecodeSpan(SpanTask &task, SpanResult &result) {
    const uint64_t baseBit = task.base * 8;
    const uint8_t *data = task.data.data();
    const size_t size = task.data.size();
    const size_t capacity = task.maxBytes / 2;
    result.buffer = std::move(task.buffer);
    if (!result.buffer) result.buffer.reset(new uint16_t[capacity]);
    if (task.knownStart) {
        result.found = true;
        result.start = result.end = task.searchFrom;
        DecodeKnown(task, task.searchFrom - baseBit, nullptr, 0, result);
        return;
    }
    uint16_t *out = result.Marked();
    auto decoder = std::make_unique<MarkerDecoder>(data, size, 0);
    size_t written = 0;
    uint64_t start = 0;
    if (!FindBlockStart(data, size, task.searchFrom - baseBit, task.searchTo - baseBit, *decoder,
                        out, capacity, &written, &start)) {
        return;
    }
    result.found = true;
    result.start = baseBit + start;
    for (;;) {
        // A block boundary: keep what stands so far.
        result.end = baseBit + decoder->Bit();
        result.markedCount = written;
        result.final = decoder->Final();
        if (result.final || result.end >= task.endBit) return;
        if (written >= decoder->MarkerEnd() + kWindowBytes) break;
        if (!decoder->ReadHeader()) return;
        // On failure the count kept is the last boundary's.
        if (decoder->DecodeBody(out, capacity, &written) != BlockStatus::kEnd) return;
    }
    // The last 32 KiB are plain bytes: zlib takes over with them as window.
    uint8_t window[kWindowBytes];
    const uint16_t *last = out + written - kWindowBytes;
    for (size_t i = 0; i < kWindowBytes; ++i) window[i] = static_cast<uint8_t>(last[i]);
    DecodeKnown(task, result.end - baseBit, window, kWindowBytes, result);
}

}  // namespace pngfilter::host::parallel
