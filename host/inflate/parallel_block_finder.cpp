// The block start finder.
#include "inflate/parallel_block_finder.h"

#include <algorithm>
#include <cstring>

namespace pngfilter::host::parallel {
namespace {

// Eight bytes from data[at] on, zeros past the end.
uint64_t Load(const uint8_t *data, size_t size, size_t at) {
    uint64_t word = 0;
    if (at + 8 <= size) {
        std::memcpy(&word, data + at, 8);
    } else {
        for (size_t i = 0; at + i < size && i < 8; ++i) word |= uint64_t{data[at + i]} << (8 * i);
    }
    return word;
}

// The cheap part of the test: a dynamic block with counts zlib takes and a
// complete code-length code.
bool Plausible(const uint8_t *data, size_t size, uint64_t bit) {
    const uint64_t head = Load(data, size, static_cast<size_t>(bit / 8)) >> (bit % 8);
    if (((head >> 1) & 3) != 2 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) {
        return false;
    }
    const int codes = static_cast<int>((head >> 13) & 15) + 4;
    const uint64_t at = bit + 17;
    const uint64_t lengths = Load(data, size, static_cast<size_t>(at / 8)) >> (at % 8);
    unsigned sum = 0;
    for (int i = 0; i < codes; ++i) {
        const unsigned length = (lengths >> (3 * i)) & 7;
        if (length != 0) sum += 128u >> length;
    }
    return sum == 128;
}

}  // namespace

bool FindBlockStart(const uint8_t *data, size_t size, uint64_t from, uint64_t to,
                    MarkerDecoder &decoder, uint16_t *out, size_t capacity, size_t *written,
                    uint64_t *start) {
    const uint64_t limit = std::min<uint64_t>(to, uint64_t{size} * 8);
    for (uint64_t bit = from; bit < limit; ++bit) {
        // Eight offsets at a time: only those with block type 2 go on.
        const uint64_t word = Load(data, size, static_cast<size_t>(bit / 8)) >> (bit % 8);
        const uint64_t dynamic = ~(word >> 1) & (word >> 2) & 0xff;
        if (dynamic == 0) {
            bit += 7;
            continue;
        }
        if ((dynamic & 1) == 0 || !Plausible(data, size, bit)) continue;
        decoder.Reset(data, size, bit);
        if (!decoder.ReadHeader()) continue;
        *written = 0;
        if (decoder.DecodeBody(out, capacity, written) != BlockStatus::kEnd) continue;
        *start = bit;
        return true;
    }
    return false;
}

}  // namespace pngfilter::host::parallel
