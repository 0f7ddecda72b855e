// The deflate decoder with an unknown window.
#include "inflate/parallel_marker_decoder.h"

#include <cstring>

namespace pngfilter::host::parallel {
namespace {

// Indexed by symbol - 257, with kLengthExtra giving the bits to add: symbol 266 is index 9, base
// 13 and one extra bit, so a match of 13 or 14 bytes.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance code. The last one reaches 24577 + 8191 = 32768, so no match looks back
// further than a full window.
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct FixedCodes {
    HuffmanCode lit;
    HuffmanCode dist;
    FixedCodes() {
        uint8_t lengths[288];
        // All 288 lengths are needed for a complete code, which Build insists on here; DecodeBody
        // refuses symbols 286 and 287 when they turn up.
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lit.Build(lengths, 288, false, HuffmanCode::kMaxTableBits);
        // zlib makes all 32 distance codes and refuses 30 and 31 when met.
        for (int i = 0; i < 32; ++i) lengths[i] = 5;
        dist.Build(lengths, 32, false, 5);
    }
};

// Built once, on first use, then only read, so decoders on several threads can point at the same
// tables.
const FixedCodes &Fixed() {
    static const FixedCodes codes;
    return codes;
}

}  // namespace

// Builds a canonical code: symbols sorted by length, plus a table indexed by the next `bits` input
// bits for the codes short enough. Refuses oversubscribed lengths, and incomplete ones unless
// allowIncomplete is set and no code is longer than one bit. After a refusal the object must not
// be decoded with, as count is already overwritten.
bool HuffmanCode::Build(const uint8_t *lengths, int n, bool allowIncomplete, int bits) {
    tableBits = bits;
    std::memset(count, 0, sizeof count);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int max = 15;
    while (max > 0 && count[max] == 0) --max;
    // left counts the unused codes at each length. Lengths 1, 2, 2 give 1, then 0: complete. A
    // third code of length 2 would give -1: oversubscribed.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return false;
    }
    if (left > 0 && !(allowIncomplete && (max == 1 || max == 0))) return false;
    std::memset(table, 0, sizeof(uint16_t) << tableBits);
    if (max == 0) return true;  // no codes: every symbol read is refused
    uint16_t offsets[16];
    offsets[1] = 0;
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    // Canonical codes in symbol order per length, reversed into table indexes.
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= 15; ++len) {
        for (int k = 0; k < count[len]; ++k, ++code, ++index) {
            // Too long for the table; the loop header still advances code and index, which later
            // codes depend on.
            if (len > tableBits) continue;
            // Deflate packs a code's first bit lowest, so the table index is the code reversed.
            // With lengths 2, 1, 2 symbol 0 has code 10, reversed 01: entries 1, 5, 9 and so on
            // all hold it, whatever bits follow. Entries no code reaches stay 0.
            uint32_t reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const auto entry = static_cast<uint16_t>(symbols[index] << 4 | len);
            for (uint32_t i = reversed; i < (1u << tableBits); i += 1u << len) table[i] = entry;
        }
        code <<= 1;
    }
    return true;
}

void MarkerDecoder::Reset(const uint8_t *data, size_t size, uint64_t bit) {
    data_ = data;
    size_ = size;
    pos_ = static_cast<size_t>(bit / 8);
    bits_ = 0;
    bitCount_ = 0;
    final_ = false;
    markerEnd_ = 0;
    Refill();
    Drop(static_cast<int>(bit % 8));
}

// pos_ runs on past size_ while zeros are fed in. That keeps decoding free of bounds checks, but
// whatever was decoded must be checked against InputEnded before it is believed.
void MarkerDecoder::RefillAtEnd() {
    while (bitCount_ <= 56) {
        const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;  // zeros past the end
        bits_ |= byte << bitCount_;
        ++pos_;
        bitCount_ += 8;
    }
}

int MarkerDecoder::DecodeLong(const HuffmanCode &code) {
    // Canonical decoding one bit at a time, for codes beyond the table.
    int value = 0, first = 0, index = 0;
    uint64_t bits = bits_;
    // value is the code read so far, first the lowest code of this length, index the number of
    // shorter codes. With lengths 2, 1, 2 and bits 1, 0: length 1 does not match, then value 2,
    // first 2, index 1 give symbols[1], symbol 0.
    for (int len = 1; len <= 15; ++len) {
        value |= static_cast<int>(bits & 1);
        bits >>= 1;
        const int count = code.count[len];
        if (value - count < first) {
            Drop(len);
            return code.symbols[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    // No code matches, as can happen with an incomplete or empty code; nothing has been dropped.
    return -1;
}

// Must come before each DecodeBody, since it sets the type and the codes that one reads. False
// means a bad header or one cut off by the end of the data.
bool MarkerDecoder::ReadHeader() {
    Refill();
    final_ = (bits_ & 1) != 0;
    type_ = static_cast<int>((bits_ >> 1) & 3);
    Drop(3);
    if (InputEnded()) return false;
    switch (type_) {
        case 0: return true;
        case 1:
            lit_ = &Fixed().lit;
            dist_ = &Fixed().dist;
            return true;
        case 2: return ReadDynamicHeader();
        default: return false;
    }
}

bool MarkerDecoder::ReadDynamicHeader() {
    Refill();
    const int nlen = static_cast<int>(Peek(5)) + 257;
    Drop(5);
    const int ndist = static_cast<int>(Peek(5)) + 1;
    Drop(5);
    const int ncode = static_cast<int>(Peek(4)) + 4;
    Drop(4);
    if (nlen > 286 || ndist > 30) return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < ncode; ++i) {
        Refill();
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Peek(3));
        Drop(3);
    }
    HuffmanCode &lengthCode = dynDist_;  // borrowed until the distances are read
    if (!lengthCode.Build(codeLengths, 19, false, 7)) return false;
    uint8_t lengths[286 + 30];
    // Literal and distance lengths form one sequence, and a repeat may run across the border
    // between them; only overrunning the total is an error.
    const int total = nlen + ndist;
    int n = 0;
    while (n < total) {
        // One refill serves a whole round: at most 7 bits of code and 7 of repeat count.
        Refill();
        const int symbol = Decode(lengthCode);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = 3 + static_cast<int>(Peek(2));
            Drop(2);
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(Peek(3));
            Drop(3);
        } else {
            repeat = 11 + static_cast<int>(Peek(7));
            Drop(7);
        }
        if (n + repeat > total) return false;
        std::memset(lengths + n, value, static_cast<size_t>(repeat));
        n += repeat;
    }
    // Without a code for 256 the block could never end. The InputEnded test catches lengths made
    // of the padding zeros.
    if (InputEnded() || lengths[256] == 0) return false;
    if (!dynLit_.Build(lengths, nlen, true, HuffmanCode::kMaxTableBits)) return false;
    // Overwrites the borrowed length code, so it has to follow the last Decode with it. A block of
    // literals alone may have no distance codes at all.
    if (!dynDist_.Build(lengths + nlen, ndist, true, 9)) return false;
    lit_ = &dynLit_;
    dist_ = &dynDist_;
    return true;
}

BlockStatus MarkerDecoder::DecodeStored(uint16_t *out, size_t capacity, size_t *written) {
    // Stored data starts on a byte boundary. With pos_ 10 and 61 bits buffered, 5 bits are dropped
    // and the 7 whole bytes left are handed back, so reading goes on at byte 3.
    Drop(bitCount_ & 7);
    size_t at = pos_ - static_cast<size_t>(bitCount_ / 8);
    bits_ = 0;
    bitCount_ = 0;
    pos_ = at;
    if (at + 4 > size_) {
        pos_ = size_ + 1;
        return BlockStatus::kInputEnd;
    }
    const unsigned length = data_[at] | data_[at + 1] << 8;
    const unsigned check = data_[at + 2] | data_[at + 3] << 8;
    if (length != (~check & 0xffffu)) return BlockStatus::kDamaged;
    at += 4;
    if (at + length > size_) {
        pos_ = size_ + 1;
        return BlockStatus::kInputEnd;
    }
    if (*written + length > capacity) return BlockStatus::kFull;
    uint16_t *to = out + *written;
    for (unsigned i = 0; i < length; ++i) to[i] = data_[at + i];
    *written += length;
    pos_ = at + length;
    return BlockStatus::kEnd;
}

// Appends one block to out. *written must count from the start of the whole span, not of the
// block, because matches reach back into earlier blocks and markerEnd_ is measured on the same
// scale.
BlockStatus MarkerDecoder::DecodeBody(uint16_t *out, size_t capacity, size_t *written) {
    if (type_ == 0) return DecodeStored(out, capacity, written);
    const HuffmanCode &lit = *lit_;
    const HuffmanCode &dist = *dist_;
    size_t n = *written;
    BlockStatus status = BlockStatus::kDamaged;
    for (;;) {
        // Room for the longest match is asked for before every symbol, so the copies below need no
        // checks; even a literal or the end code is not read with less.
        if (n + 258 > capacity) {
            status = BlockStatus::kFull;
            break;
        }
        if (pos_ > size_ && InputEnded()) {
            status = BlockStatus::kInputEnd;
            break;
        }
        // Enough for a whole match: 15 + 5 bits for the length and 15 + 13 for the distance, 48 in
        // all.
        Refill();
        const int symbol = Decode(lit);
        if (symbol < 256) {
            if (symbol < 0) break;
            out[n++] = static_cast<uint16_t>(symbol);
            continue;
        }
        if (symbol == 256) {
            status = InputEnded() ? BlockStatus::kInputEnd : BlockStatus::kEnd;
            break;
        }
        if (symbol > 285) break;
        const int extra = kLengthExtra[symbol - 257];
        const size_t length = kLengthBase[symbol - 257] + Peek(extra);
        Drop(extra);
        const int code = Decode(dist);
        // Covers both a failed decode and the fixed codes 30 and 31, which have no entry in the
        // tables.
        if (code < 0 || code > 29) break;
        const int distExtra = kDistanceExtra[code];
        const size_t distance = kDistanceBase[code] + Peek(distExtra);
        Drop(distExtra);
        uint16_t *to = out + n;
        if (distance <= n) {
            const uint16_t *from = to - distance;
            uint16_t seen = 0;
            // Goes forward one unit at a time since the ranges may overlap: distance 1 repeats the
            // last unit. Copied markers stay markers, and one among them moves markerEnd_ past the
            // whole match.
            for (size_t i = 0; i < length; ++i) seen |= (to[i] = from[i]);
            if ((seen & kMarker) != 0) markerEnd_ = n + length;
        } else {
            // Reaches before the start: markers for the window's bytes.
            const auto back = static_cast<ptrdiff_t>(distance);
            for (size_t i = 0; i < length; ++i) {
                // With n 10 and distance 15 the first at is -5, giving the marker for window byte
                // 32763; from the sixth unit on, at is 0 or more and output already written is
                // copied.
                const ptrdiff_t at = static_cast<ptrdiff_t>(n + i) - back;
                to[i] = at >= 0 ? out[at]
                                : static_cast<uint16_t>(
                                      kMarker + (static_cast<ptrdiff_t>(kWindowBytes) + at));
            }
            markerEnd_ = n + length;
        }
        n += length;
    }
    // A bad symbol made of padding zeros says nothing about the data, so it counts as running out
    // of input.
    if (status == BlockStatus::kDamaged && InputEnded()) status = BlockStatus::kInputEnd;
    *written = n;
    return status;
}

}  // namespace pngfilter::host::parallel
