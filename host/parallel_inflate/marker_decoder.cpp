// The deflate decoder with an unknown window.
#include "parallel_inflate/marker_decoder.h"

#include <algorithm>
#include <cstring>

#include "inflate/no_coverage.h"

namespace pngfilter::host::parallel {
namespace {

// Indexed by symbol - 257: the match length is the base plus the value of the extra bits. Symbol
// 266 is index 9, base 13 with one extra bit, so length 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself. Symbol 4 has base 5 and one extra bit, so distance 5 or
// 6.
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the lengths of the code-length code. A header that
// sends only four gives those of 16, 17, 18 and 0; the rest stay zero.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// The codes of block type 1. All 288 literal/length symbols get a length, because the code is
// complete only with 286 and 287 in it; EntryOf turns those two into kBad. Both sets are complete,
// so the results of Build need no check.
struct FixedCodes {
    HuffmanCode lit;
    HuffmanCode dist;
    FixedCodes() {
        uint8_t lengths[288];
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lit.Build(lengths, 288, false, HuffmanCode::kMaxTableBits, Alphabet::kLiteralLength);
        // zlib makes all 32 distance codes and refuses 30 and 31 when met.
        for (int i = 0; i < 32; ++i) lengths[i] = 5;
        dist.Build(lengths, 32, false, 5, Alphabet::kDistance);
    }
};

// Built on first use and then shared read-only by the decoders; C++ makes the initialization of a
// local static thread-safe.
const FixedCodes &Fixed() {
    static const FixedCodes codes;
    return codes;
}

// Packs a table entry: value from bit 16 up, kind in bits 12 to 15, number of extra bits in bits 8
// to 11, code length in the low 8 bits.
uint32_t Entry(uint32_t value, uint32_t kind, uint32_t extra, int length) {
    return value << 16 | kind << 12 | extra << 8 | static_cast<uint32_t>(length);
}

// Needs eight readable bytes at any alignment. The bit buffer takes the first byte as its lowest
// bits, so this counts on a little-endian host.
uint64_t Load64(const uint8_t *at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

}  // namespace

// Turns a symbol into what the decode loops need, so that they look up no base or extra-bit table
// themselves. Symbols that deflate reserves become kBad here and are refused only when one is met
// in the data.
uint32_t HuffmanCode::EntryOf(int symbol, int length) const {
    const auto s = static_cast<uint32_t>(symbol);
    switch (alphabet) {
        case Alphabet::kCodeLengths: return Entry(s, kValue, 0, length);
        case Alphabet::kLiteralLength:
            if (s < 256) return Entry(s, kValue, 0, length);
            if (s == 256) return Entry(0, kEndOfBlock, 0, length);
            if (s > 285) return Entry(0, kBad, 0, length);
            return Entry(kLengthBase[s - 257], kLength, kLengthExtra[s - 257], length);
        case Alphabet::kDistance:
            if (s > 29) return Entry(0, kBad, 0, length);
            return Entry(kDistanceBase[s], kValue, kDistanceExtra[s], length);
    }
    return Entry(0, kBad, 0, 0);
}

// Drops nothing from the bit buffer: the entry carries the full code length for the caller to
// drop. Bits that match no code, possible in an incomplete set, give kBad.
uint32_t HuffmanCode::LongEntry(uint64_t bits) const {
    // Canonical decoding one bit at a time, for codes beyond the table.
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        value |= static_cast<int>(bits & 1);
        bits >>= 1;
        const int n = count[len];
        // first is the lowest code of this length and index counts the symbols with shorter codes.
        // With lengths 1, 2, 2 and the bits 1, 0: at length 2 value is 2, first is 2 and index is
        // 1, so symbols[1] is taken.
        if (value - n < first) return EntryOf(symbols[index + value - first], len);
        index += n;
        first = (first + n) << 1;
        value <<= 1;
    }
    return Entry(0, kBad, 0, 0);
}

// Returns false for a set of lengths with too many codes, or with too few unless allowIncomplete
// is set and no code is longer than one bit. Each length must be at most 15. After a false return
// the object is only partly set up and must not be used to decode.
PNGFILTER_NO_COVERAGE bool HuffmanCode::Build(const uint8_t *lengths, int n, bool allowIncomplete,
                                              int bits, Alphabet kind) {
    tableBits = bits;
    alphabet = kind;
    std::memset(count, 0, sizeof count);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int max = 15;
    while (max > 0 && count[max] == 0) --max;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        // left is the number of codes still free at this length. Lengths 1, 2, 2 give 2 - 1 = 1,
        // then 2 - 2 = 0: complete. Three codes of length 1 give 2 - 3 = -1: refused.
        left = (left << 1) - count[len];
        if (left < 0) return false;
    }
    if (left > 0 && !(allowIncomplete && (max == 1 || max == 0))) return false;
    // Slots that no short code fills stay kLong and send the reader to LongEntry, which finds the
    // longer code or reports kBad.
    std::fill(table, table + (size_t{1} << tableBits), Entry(0, kLong, 0, 0));
    if (max == 0) return true;  // no codes: every symbol read is refused
    uint16_t offsets[16];
    offsets[1] = 0;
    // Where the symbols of each length begin in symbols. With one code of length 1 and two of
    // length 2, the starts for lengths 1, 2 and 3 are 0, 1 and 3.
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    // Canonical codes in symbol order per length, reversed into table indexes.
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= 15; ++len) {
        for (int k = 0; k < count[len]; ++k, ++code, ++index) {
            // Codes too long for the table get no entry, but the loop header still advances code
            // and index, which the following codes depend on.
            if (len > tableBits) continue;
            uint32_t reversed = 0;
            // Huffman codes arrive highest bit first, while the table is indexed by the lowest
            // bits of the buffer. Code 110 becomes index 011 = 3, and stepping by 8 fills every
            // slot whose low three bits are 3: 64 slots in a 9-bit table.
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const uint32_t entry = EntryOf(symbols[index], len);
            for (uint32_t i = reversed; i < (1u << tableBits); i += 1u << len) table[i] = entry;
        }
        code <<= 1;
    }
    // Only the literal/length readers understand kPair; the readers of the other two alphabets
    // refuse anything but kValue.
    if (alphabet == Alphabet::kLiteralLength) PairLiterals();
    return true;
}

// Merges two literals into one entry where both codes fit in the table's index, so one lookup
// yields two output symbols. Literals with codes of 3 and 5 bits share an entry of length 8 if the
// table has at least 8 bits.
PNGFILTER_NO_COVERAGE void HuffmanCode::PairLiterals() {
    // The second code starts behind the first: its entry is whole where its
    // length fits in the bits left, whatever the later bits. Downwards, so
    // that the entries read as second ones are still single.
    const auto bits = static_cast<uint32_t>(tableBits);
    for (uint32_t i = 1u << tableBits; i-- > 0;) {
        // Without branches: which entries pair is data-dependent.
        const uint32_t first = table[i];
        const uint32_t length = LengthOf(first);
        const uint32_t second = table[i >> length];
        // kValue is 0: both entries are single literals where no kind bit is set.
        const bool both =
            (KindOf(first) | KindOf(second)) == kValue && length + LengthOf(second) <= bits;
        // The first literal goes in the low byte of the value, the second in the high byte; the
        // decode loops write them out in that order.
        const uint32_t pair =
            ((first >> 16) | (second >> 16) << 8) << 16 | kPair << 12 | (length + LengthOf(second));
        table[i] = both ? pair : first;
    }
}

// Starts at any bit offset: bit 29 loads from byte 3 and drops 5 bits. ReadHeader must come next,
// since the block type and the code pointers are left as they were. markerEnd_ goes back to 0, so
// output must start afresh as well.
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

// Fills the buffer to at least 57 bits. pos_ also counts the made-up zero bytes, so it can pass
// size_; that is how padding is told apart from input.
void MarkerDecoder::RefillAtEnd() {
    while (bitCount_ <= 56) {
        const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;  // zeros past the end
        bits_ |= byte << bitCount_;
        ++pos_;
        bitCount_ += 8;
    }
}

// Takes the final flag from the lowest bit and the type from the next two: the bits 101 mean a
// final block of type 2. Returns false for type 3, or when the header runs past the input.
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
    // The 5-bit fields could give up to 288 and 32; this check also keeps the sum within the
    // lengths array below.
    if (nlen > 286 || ndist > 30) return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < ncode; ++i) {
        Refill();
        codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Peek(3));
        Drop(3);
    }
    // Building the distance code into the same object destroys this one, so all lengths must be
    // decoded first. Its codes have at most 7 bits, so the 7-bit table holds them all.
    HuffmanCode &lengthCode = dynDist_;  // borrowed until the distances are read
    if (!lengthCode.Build(codeLengths, 19, false, 7, Alphabet::kCodeLengths)) return false;
    uint8_t lengths[286 + 30];
    // Literal/length and distance lengths form one run, so a repeat may cross from the first set
    // into the second.
    const int total = nlen + ndist;
    int n = 0;
    while (n < total) {
        Refill();
        const uint32_t entry = Decode(lengthCode);
        if (HuffmanCode::KindOf(entry) != HuffmanCode::kValue) return false;
        const int symbol = static_cast<int>(entry >> 16);
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138 zeros. A 16 at the very start has nothing to repeat.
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
        // Must come before the memset, which would otherwise write past the end of lengths.
        if (n + repeat > total) return false;
        std::memset(lengths + n, value, static_cast<size_t>(repeat));
        n += repeat;
    }
    // Without a code for symbol 256 the block could not end.
    if (InputEnded() || lengths[256] == 0) return false;
    if (!dynLit_.Build(lengths, nlen, true, HuffmanCode::kMaxTableBits, Alphabet::kLiteralLength)) {
        return false;
    }
    // An empty distance set is accepted, as a block of literals alone needs none; a match in such
    // a block then meets kBad.
    if (!dynDist_.Build(lengths + nlen, ndist, true, 9, Alphabet::kDistance)) return false;
    lit_ = &dynLit_;
    dist_ = &dynDist_;
    return true;
}

template <typename Out>
BlockStatus MarkerDecoder::DecodeStored(Out *out, size_t capacity, size_t *written) {
    // The buffer was filled by whole bytes, so the count modulo 8 is what remains of a partly read
    // byte. The whole bytes left go back to the input: with pos_ 20 and 45 bits held, 5 are
    // dropped and 40 returned, so reading goes on at byte 15.
    Drop(bitCount_ & 7);
    size_t at = pos_ - static_cast<size_t>(bitCount_ / 8);
    bits_ = 0;
    bitCount_ = 0;
    pos_ = at;
    if (at + 4 > size_) {
        // Puts the position beyond the input, as running out of bits would.
        pos_ = size_ + 1;
        return BlockStatus::kInputEnd;
    }
    const unsigned length = data_[at] | data_[at + 1] << 8;
    const unsigned check = data_[at + 2] | data_[at + 3] << 8;
    // The second field is the complement of the first: length 5 goes with 0xfffa.
    if (length != (~check & 0xffffu)) return BlockStatus::kDamaged;
    at += 4;
    if (at + length > size_) {
        pos_ = size_ + 1;
        return BlockStatus::kInputEnd;
    }
    // Nothing has been written and pos_ still stands on the length field, so a call with more room
    // can read the block again.
    if (*written + length > capacity) return BlockStatus::kFull;
    Out *to = out + *written;
    if constexpr (sizeof(Out) == 1) {
        std::memcpy(to, data_ + at, length);  // the plain decode: bytes as they stand
    } else {
        for (unsigned i = 0; i < length; ++i) to[i] = data_[at + i];
    }
    *written += length;
    pos_ = at + length;
    return BlockStatus::kEnd;
}

// One match, exactly, symbol by symbol; false for a distance before the
// start of plain output.
template <typename Out>
bool MarkerDecoder::Copy(Out *out, size_t n, size_t length, size_t distance) {
    Out *to = out + n;
    if (distance <= n) {
        const Out *from = to - distance;
        unsigned seen = 0;
        // Must go forward one symbol at a time: with distance 1, each step copies the symbol just
        // written. seen gathers the bits of all copied symbols, so one test tells whether a marker
        // was among them.
        for (size_t i = 0; i < length; ++i) seen |= (to[i] = from[i]);
        if constexpr (sizeof(Out) == 2) {
            if ((seen & kMarker) != 0) markerEnd_ = n + length;
        }
        return true;
    }
    if constexpr (sizeof(Out) == 1) {
        return false;
    } else {
        // Reaches before the start: markers for the window's bytes.
        const auto back = static_cast<ptrdiff_t>(distance);
        // With n = 10, distance 12 and length 4, at runs -2, -1, 0, 1: two markers for the last
        // two window bytes, then out[0] and out[1].
        for (size_t i = 0; i < length; ++i) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(n + i) - back;
            to[i] =
                at >= 0
                    ? out[at]
                    : static_cast<uint16_t>(kMarker + (static_cast<ptrdiff_t>(kWindowBytes) + at));
        }
        markerEnd_ = n + length;
        return true;
    }
}

// The loop for the bulk of a block: the bit buffer in registers, refilled
// eight bytes at a time while eight bytes of input are left, up to three
// literals per refill, and matches copied 8 or 16 bytes at a time (the room
// behind the output's end takes the overrun). True when the block ended
// (*status kEnd or kDamaged); false when it came near the end of the input
// or of the room, and the careful loop goes on from there.
template <typename Out>
PNGFILTER_NO_COVERAGE bool MarkerDecoder::DecodeFast(Out *out, size_t capacity, size_t *written,
                                                     BlockStatus *status) {
    constexpr size_t kSlack = 6 + 258 + 16;  // one round's output, and a copy's overrun
    // Also keeps the two subtractions below from wrapping around.
    if (capacity < kSlack || size_ < 8) return false;
    const size_t lastOut = capacity - kSlack;
    const size_t lastPos = size_ - 8;
    const uint32_t *lit = lit_->table;
    const uint32_t *dist = dist_->table;
    const uint64_t litMask = (uint64_t{1} << lit_->tableBits) - 1;
    const uint64_t distMask = (uint64_t{1} << dist_->tableBits) - 1;
    const uint8_t *data = data_;
    // The members are stale while the loop runs; each way out of it must reach the write-back at
    // the end.
    uint64_t bits = bits_;
    unsigned count = static_cast<unsigned>(bitCount_);
    size_t pos = pos_;
    size_t n = *written;
    size_t markerEnd = markerEnd_;
    bool ended = false;
    const auto drop = [&](uint32_t k) PNGFILTER_NO_COVERAGE {
        bits >>= k;
        count -= k;
    };
    const auto literals = [](uint32_t e) PNGFILTER_NO_COVERAGE {
        return HuffmanCode::KindOf(e) <= HuffmanCode::kPair;
    };
    // One or two literals; a single one writes a zero behind it.
    const auto put = [&](uint32_t e) PNGFILTER_NO_COVERAGE {
        drop(HuffmanCode::LengthOf(e));
        out[n] = static_cast<Out>((e >> 16) & 255);
        out[n + 1] = static_cast<Out>(e >> 24);
        // Counts on kValue being 0 and kPair 1, so n grows by one or two.
        n += 1 + HuffmanCode::KindOf(e);
    };
    while (n <= lastOut && pos <= lastPos) {
        // With 45 bits held, two whole bytes are taken and count becomes 61. Bits loaded above
        // count do no harm: the next refill ORs the same bits into the same places.
        bits |= Load64(data + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
        uint32_t e = lit[bits & litMask];
        if (literals(e)) {
            put(e);
            e = lit[bits & litMask];
            if (literals(e)) {
                put(e);
                e = lit[bits & litMask];
                if (literals(e)) {
                    put(e);
                    continue;
                }
            }
            // At least 20 bits stand, so e is whole; what follows needs 48.
            if (pos > lastPos) break;
            // A match takes at most 15 + 5 + 15 + 13 = 48 bits, and at least 56 stand after this.
            // If the loop stopped just above, e was not dropped, so the careful loop reads it
            // again.
            bits |= Load64(data + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
        }
        if (HuffmanCode::KindOf(e) == HuffmanCode::kLong) e = lit_->LongEntry(bits);
        const uint32_t kind = HuffmanCode::KindOf(e);
        if (kind != HuffmanCode::kLength) {
            // A literal whose code was too long for the table arrives here through LongEntry.
            if (kind == HuffmanCode::kValue) {
                put(e);
                continue;
            }
            drop(HuffmanCode::LengthOf(e));
            *status = kind == HuffmanCode::kEndOfBlock ? BlockStatus::kEnd : BlockStatus::kDamaged;
            ended = true;
            break;
        }
        drop(HuffmanCode::LengthOf(e));
        const uint32_t extra = HuffmanCode::ExtraOf(e);
        const size_t length = (e >> 16) + (bits & ((uint64_t{1} << extra) - 1));
        drop(extra);
        uint32_t d = dist[bits & distMask];
        if (HuffmanCode::KindOf(d) == HuffmanCode::kLong) d = dist_->LongEntry(bits);
        drop(HuffmanCode::LengthOf(d));
        if (HuffmanCode::KindOf(d) != HuffmanCode::kValue) {
            *status = BlockStatus::kDamaged;
            ended = true;
            break;
        }
        const uint32_t distExtra = HuffmanCode::ExtraOf(d);
        const size_t distance = (d >> 16) + (bits & ((uint64_t{1} << distExtra) - 1));
        drop(distExtra);
        Out *to = out + n;
        // Markers stand only below markerEnd.
        if (distance > n || (sizeof(Out) == 2 && n < distance + markerEnd)) {
            // Copy changes the member only when it writes markers, so the local value has to be
            // stored first to survive being read back.
            markerEnd_ = markerEnd;
            if (!Copy(out, n, length, distance)) {
                *status = BlockStatus::kDamaged;
                ended = true;
                break;
            }
            markerEnd = markerEnd_;
        } else if (distance * sizeof(Out) >= 16) {
            const Out *from = to - distance;
            for (size_t i = 0; i < length; i += 16 / sizeof(Out)) std::memcpy(to + i, from + i, 16);
        } else if (distance * sizeof(Out) >= 8) {
            const Out *from = to - distance;
            for (size_t i = 0; i < length; i += 8 / sizeof(Out)) std::memcpy(to + i, from + i, 8);
        } else {
            // A period under 8 bytes: written symbol by symbol up to a whole
            // number of periods of at least 8 bytes, then copied 8 bytes at
            // a time from that far back.
            constexpr size_t kStep = 8 / sizeof(Out);
            // For bytes at distance 3 the period is 10 / 3 * 3 = 9: nine symbols are written
            // singly, then each 8-byte copy reads from 9 back and does not overlap its target.
            const size_t period = (kStep + distance - 1) / distance * distance;
            const Out *from = to - distance;
            const size_t head = std::min(length, period);
            for (size_t i = 0; i < head; ++i) to[i] = from[i];
            for (size_t i = head; i < length; i += kStep) std::memcpy(to + i, to + i - period, 8);
        }
        n += length;
    }
    bits_ = bits;
    bitCount_ = static_cast<int>(count);
    pos_ = pos;
    markerEnd_ = markerEnd;
    *written = n;
    return ended;
}

template <typename Out>
BlockStatus MarkerDecoder::DecodeHuffman(Out *out, size_t capacity, size_t *written) {
    // Stays kDamaged for each break below that sets no other status.
    BlockStatus status = BlockStatus::kDamaged;
    if (DecodeFast(out, capacity, written, &status)) return status;
    const HuffmanCode &lit = *lit_;
    const HuffmanCode &dist = *dist_;
    size_t n = *written;
    for (;;) {
        // Checked against the longest match before a symbol is read, so kFull leaves the input
        // between two symbols and a later call can continue there.
        if (n + 258 > capacity) {
            status = BlockStatus::kFull;
            break;
        }
        if (pos_ > size_ && InputEnded()) {
            status = BlockStatus::kInputEnd;
            break;
        }
        // Nothing below refills, so this has to cover a whole match with its extra bits.
        Refill();
        const uint32_t e = Decode(lit);
        const uint32_t kind = HuffmanCode::KindOf(e);
        if (kind <= HuffmanCode::kPair) {
            out[n++] = static_cast<Out>((e >> 16) & 255);
            if (kind == HuffmanCode::kPair) out[n++] = static_cast<Out>(e >> 24);
            continue;
        }
        if (kind == HuffmanCode::kEndOfBlock) {
            // An end code read partly from the zero padding does not count as the block's end.
            status = InputEnded() ? BlockStatus::kInputEnd : BlockStatus::kEnd;
            break;
        }
        if (kind != HuffmanCode::kLength) break;
        const int extra = static_cast<int>(HuffmanCode::ExtraOf(e));
        const size_t length = (e >> 16) + Peek(extra);
        Drop(extra);
        const uint32_t d = Decode(dist);
        if (HuffmanCode::KindOf(d) != HuffmanCode::kValue) break;
        const int distExtra = static_cast<int>(HuffmanCode::ExtraOf(d));
        const size_t distance = (d >> 16) + Peek(distExtra);
        Drop(distExtra);
        if (!Copy(out, n, length, distance)) break;
        n += length;
    }
    // Padding zeros can look like a bad code, so an error after the input ran out is reported as
    // its end.
    if (status == BlockStatus::kDamaged && InputEnded()) status = BlockStatus::kInputEnd;
    *written = n;
    return status;
}

// Needs a successful ReadHeader first. Distances may reach before out[0]; they leave markers in
// the 16-bit output.
BlockStatus MarkerDecoder::DecodeBody(uint16_t *out, size_t capacity, size_t *written) {
    if (type_ == 0) return DecodeStored(out, capacity, written);
    return DecodeHuffman(out, capacity, written);
}

// Distances are measured from out[0], so the stream's earlier output must stand in front of
// *written; one that reaches further back is reported as damage.
BlockStatus MarkerDecoder::DecodePlain(uint8_t *out, size_t capacity, size_t *written) {
    if (type_ == 0) return DecodeStored(out, capacity, written);
    return DecodeHuffman(out, capacity, written);
}

}  // namespace pngfilter::host::parallel
