// What one worker does with one span of the compressed data: finds a block
// start in it (or is given the stream's first), decodes from there with the
// window unknown (marker_decoder.h) until the last 32 KiB decoded
// hold no marker, then goes on writing plain bytes with those as its window,
// and stops at the first block boundary at or beyond the span's end. It
// always stops at a block boundary: on damage, on running out of the bytes
// or the room it was given, it drops what follows the last boundary it
// passed, so what it keeps is what zlib decodes from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pngfilter::host::parallel {

struct SpanTask {
    std::vector<uint8_t> data;  // compressed bytes from base on
    uint64_t base = 0;          // compressed position of data[0]
    // Bits (of the whole compressed data) where a block start is looked for.
    uint64_t searchFrom = 0;
    uint64_t searchTo = 0;
    // The decode stops at the first block boundary at or beyond this bit.
    uint64_t endBit = 0;
    // searchFrom is the first block of the stream: no search, empty window.
    bool knownStart = false;
    // Decoded bytes kept at most, a marked symbol counting two.
    size_t maxBytes = 0;
    // Room for them (maxBytes / 2 symbols), reused from an earlier span or
    // null; the result takes it over.
    std::unique_ptr<uint16_t[]> buffer;
};

struct SpanResult {
    bool found = false;  // a start was found (or given)
    uint64_t start = 0;  // bit where the decode began
    uint64_t end = 0;    // bit of the block boundary where it stopped
    bool final = false;  // it stopped behind the stream's final block
    // The decoded data, in one buffer: markedCount marked symbols, then
    // (after the window they end with, as bytes) plainCount plain bytes
    // from byte plainOffset on, with their Adler-32 (from 1).
    std::unique_ptr<uint16_t[]> buffer;
    size_t markedCount = 0;
    size_t plainOffset = 0;
    size_t plainCount = 0;
    uint32_t plainAdler = 1;

    uint16_t *Marked() const { return buffer.get(); }
    uint8_t *Plain() const { return reinterpret_cast<uint8_t *>(buffer.get()) + plainOffset; }
    size_t Decoded() const { return markedCount + plainCount; }
};

// Takes task's buffer over. Never throws but std::bad_alloc.
void DecodeSpan(SpanTask &task, SpanResult &result);

}  // namespace pngfilter::host::parallel
