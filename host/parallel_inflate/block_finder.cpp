// The block start finder.
#include "parallel_inflate/block_finder.h"

#include <algorithm>
#include <cstring>

#include "inflate/no_coverage.h"

namespace pngfilter::host::parallel {
namespace {

// Eight bytes from data[at] on, zeros past the end.
PNGFILTER_NO_COVERAGE uint64_t Load(const uint8_t *data, size_t size, size_t at) {
    uint64_t word = 0;
    if (at + 8 <= size) {
        std::memcpy(&word, data + at, 8);
    } else {
        for (size_t i = 0; at + i < size && i < 8; ++i) word |= uint64_t{data[at + i]} << (8 * i);
    }
    return word;
}

// Kraft sums (in 128ths) of four 3-bit code lengths, for the code-length
// code: complete when the sum over all its lengths is 128.
struct KraftTable {
    uint16_t sum[4096];
    KraftTable() {
        for (unsigned v = 0; v < 4096; ++v) {
            unsigned total = 0;
            for (int i = 0; i < 4; ++i) {
                const unsigned length = (v >> (3 * i)) & 7;
                if (length != 0) total += 128u >> length;
            }
            sum[v] = static_cast<uint16_t>(total);
        }
    }
};

const KraftTable kKraft;

// The cheap part of the test, on the bits from the candidate on (head, at
// least 13 valid) : a dynamic block with counts zlib takes and a complete
// code-length code.
PNGFILTER_NO_COVERAGE bool Plausible(const uint8_t *data, size_t size, uint64_t bit,
                                     uint64_t head) {
    const int codes = static_cast<int>((head >> 13) & 15) + 4;
    const uint64_t at = bit + 17;
    uint64_t lengths = Load(data, size, static_cast<size_t>(at / 8)) >> (at % 8);
    // Lengths beyond the count are zero (3 * 19 bits at most).
    lengths &= (uint64_t{1} << (3 * codes)) - 1;
    // Without branches: candidates pass or fail at random.
    const unsigned sum = kKraft.sum[lengths & 4095] + kKraft.sum[(lengths >> 12) & 4095] +
                         kKraft.sum[(lengths >> 24) & 4095] + kKraft.sum[(lengths >> 36) & 4095] +
                         kKraft.sum[(lengths >> 48) & 4095];
    const unsigned counts = (((head >> 3) & 31) > 29) | (((head >> 8) & 31) > 29);
    return (sum == 128) & (counts == 0);
}

}  // namespace

// The search, as the decode loops, without coverage callbacks.
PNGFILTER_NO_COVERAGE bool FindBlockStart(const uint8_t *data, size_t size, uint64_t from,
                                          uint64_t to, MarkerDecoder &decoder, uint16_t *out,
                                          size_t capacity, size_t *written, uint64_t *start) {
    const uint64_t limit = std::min<uint64_t>(to, uint64_t{size} * 8);
    for (uint64_t base = from; base < limit; base += 8) {
        // Eight offsets at a time: only those with block type 2 go on.
        const uint64_t word = Load(data, size, static_cast<size_t>(base / 8)) >> (base % 8);
        uint64_t dynamic = ~(word >> 1) & (word >> 2) & 0xff;
        while (dynamic != 0) {
            const int j = __builtin_ctzll(dynamic);
            dynamic &= dynamic - 1;
            const uint64_t bit = base + static_cast<uint64_t>(j);
            if (bit >= limit) break;
            if (!Plausible(data, size, bit, word >> j)) continue;
            decoder.Reset(data, size, bit);
            if (!decoder.ReadHeader()) continue;
            *written = 0;
            if (decoder.DecodeBody(out, capacity, written) != BlockStatus::kEnd) continue;
            *start = bit;
            return true;
        }
    }
    return false;
}

}  // namespace pngfilter::host::parallel
