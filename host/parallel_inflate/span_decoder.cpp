// One span's decode.
#include "parallel_inflate/span_decoder.h"

#include <zlib.h>

#include "inflate/adler.h"
#include "parallel_inflate/block_finder.h"
#include "parallel_inflate/marker_decoder.h"

namespace pngfilter::host::parallel {
namespace {

// Decodes plain bytes into the result's plain region from where decoder
// stands (a block boundary), after history bytes already there (the
// window), until the first boundary at or beyond endBit; the result's end
// and plain count stand at the last boundary reached.
void DecodePlain(const SpanTask &task, MarkerDecoder &decoder, size_t history, SpanResult &result) {
    const uint64_t baseBit = task.base * 8;
    uint8_t *region = reinterpret_cast<uint8_t *>(result.buffer.get()) + 2 * result.markedCount;
    result.plainOffset = 2 * result.markedCount + history;
    // The buffer's bytes: maxBytes rounded down to whole symbols.
    const size_t capacity = task.maxBytes / 2 * 2 - 2 * result.markedCount;
    size_t written = history;
    for (;;) {
        result.end = baseBit + decoder.Bit();
        result.plainCount = written - history;
        if (result.final || result.end >= task.endBit) break;
        if (!decoder.ReadHeader()) break;
        if (decoder.DecodePlain(region, capacity, &written) != BlockStatus::kEnd) break;
        result.final = decoder.Final();
    }
    result.plainAdler = Adler32(1, result.Plain(), result.plainCount);
}

}  // namespace

void DecodeSpan(SpanTask &task, SpanResult &result) {
    const uint64_t baseBit = task.base * 8;
    const uint8_t *data = task.data.data();
    const size_t size = task.data.size();
    const size_t capacity = task.maxBytes / 2;
    result.buffer = std::move(task.buffer);
    if (!result.buffer) result.buffer.reset(new uint16_t[capacity]);
    auto decoder = std::make_unique<MarkerDecoder>(data, size, 0);
    if (task.knownStart) {
        result.found = true;
        result.start = result.end = task.searchFrom;
        decoder->Reset(data, size, task.searchFrom - baseBit);
        DecodePlain(task, *decoder, 0, result);
        return;
    }
    uint16_t *out = result.Marked();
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
    // The last 32 KiB are plain bytes: they are the window of a plain decode.
    uint8_t *window = reinterpret_cast<uint8_t *>(out + written);
    const uint16_t *last = out + written - kWindowBytes;
    if (2 * written + kWindowBytes > task.maxBytes / 2 * 2) return;
    for (size_t i = 0; i < kWindowBytes; ++i) window[i] = static_cast<uint8_t>(last[i]);
    DecodePlain(task, *decoder, kWindowBytes, result);
}

}  // namespace pngfilter::host::parallel
