// A deflate decoder for a piece of a stream whose 32 KiB window is not known
// yet: it starts at a block header anywhere in the compressed data and
// writes 16-bit symbols, a byte value (below 256) or a marker (kMarker + i)
// for byte i of the 32 KiB that precede its start. The markers are replaced
// once the window is known (resolver.h). Once 32 KiB without a
// marker stand before it, the same decoder goes on writing plain bytes.
//
// It refuses at least everything zlib refuses (incomplete or over-subscribed
// codes beyond the one-code case zlib allows, bad repeats, a missing
// end-of-block code, codes 286, 287, 30 and 31, block type 3, bad stored
// lengths): a piece it decodes without complaint is one zlib decodes alike.
// It cannot know whether a distance reaches before the start of the whole
// stream; markers record that, and the resolver checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pngfilter::host::parallel {

constexpr size_t kWindowBytes = 32768;
constexpr uint16_t kMarker = 0x8000;

enum class BlockStatus {
    kEnd,       // the block's end-of-block code was decoded
    kDamaged,   // something zlib refuses
    kInputEnd,  // the compressed bytes given ran out
    kFull,      // the output has no room for the next symbol
};

// What the symbols of a code stand for.
enum class Alphabet { kCodeLengths, kLiteralLength, kDistance };

// A Huffman code as zlib accepts it, decoded through a table of up to 12
// bits with a slow path for longer codes.
//
// Entry: value << 16 | kind << 12 | extra-bit count << 8 | code length (bits
// 0 to 4, so that a shift by the entry drops the code). The value is the
// symbol (code lengths), the byte (literals), two bytes, the first in the
// low byte (kPair: two literals whose codes fit in the table together), or
// the base of a length or distance, so that one lookup gives all a symbol
// needs. Of kind kLong where the code is longer than the table or none is.
struct HuffmanCode {
    static constexpr int kMaxTableBits = 12;
    enum Kind : uint32_t {
        kValue = 0,
        kPair = 1,
        kLength = 2,
        kEndOfBlock = 3,
        kBad = 4,
        kLong = 5
    };
    static uint32_t KindOf(uint32_t entry) { return (entry >> 12) & 7; }
    static uint32_t LengthOf(uint32_t entry) { return entry & 63; }
    static uint32_t ExtraOf(uint32_t entry) { return (entry >> 8) & 15; }
    uint32_t table[1 << kMaxTableBits];
    uint16_t count[16];
    uint16_t symbols[288];
    int tableBits = kMaxTableBits;
    Alphabet alphabet = Alphabet::kCodeLengths;
    // Builds the code of n lengths (at most 15 each) with a table of
    // tableBits. False where zlib's table builder refuses it:
    // over-subscribed, or incomplete unless allowIncomplete and the only
    // length used is 1 (or none is used).
    bool Build(const uint8_t *lengths, int n, bool allowIncomplete, int bits, Alphabet kind);
    // The entry of symbol with a code of length bits.
    uint32_t EntryOf(int symbol, int length) const;
    // The entry of the code beyond the table the low bits begin with; one
    // of kind kBad and length 0 where they begin none.
    uint32_t LongEntry(uint64_t bits) const;

private:
    void PairLiterals();
};

class MarkerDecoder {
public:
    // data holds size compressed bytes; bit counts from data[0].
    MarkerDecoder(const uint8_t *data, size_t size, uint64_t bit) { Reset(data, size, bit); }
    void Reset(const uint8_t *data, size_t size, uint64_t bit);

    // Reads the block header at the current bit and makes its codes. False
    // on a header zlib refuses or one cut short (InputEnded() tells).
    bool ReadHeader();
    bool Final() const { return final_; }
    // Decodes the block begun by ReadHeader into out from out[written] on,
    // never beyond out[capacity - 1]; the symbols before written are the
    // output so far (distances reach into them, and beyond them into the
    // window as markers). Stores the new count in *written. On kFull the
    // block stands part-decoded and the output past the block's start is
    // not to be used.
    BlockStatus DecodeBody(uint16_t *out, size_t capacity, size_t *written);
    // The same with bytes, where out[0, *written) hold at least the 32 KiB
    // before the block (or the whole output of a stream decoded from its
    // start): a distance reaching before out[0] is damage.
    BlockStatus DecodePlain(uint8_t *out, size_t capacity, size_t *written);

    // Bits consumed from data[0].
    uint64_t Bit() const { return pos_ * 8 - bitCount_; }
    bool InputEnded() const { return Bit() > uint64_t{size_} * 8; }
    // Output count just behind the last marker written; 0 while none was.
    size_t MarkerEnd() const { return markerEnd_; }

private:
    void Refill() {
        if (bitCount_ >= 56) return;
        if (pos_ + 8 > size_) return RefillAtEnd();
        uint64_t word;
        std::memcpy(&word, data_ + pos_, 8);
        // Bits above bitCount_ repeat the next bytes, so OR-ing them again
        // on the next refill changes nothing.
        bits_ |= word << bitCount_;
        pos_ += static_cast<size_t>((63 - bitCount_) >> 3);
        bitCount_ |= 56;
    }
    void RefillAtEnd();
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
    void Drop(int n) {
        bits_ >>= n;
        bitCount_ -= n;
    }
    // The next entry of code, with its code dropped; of kind kBad where
    // the bits form no code.
    uint32_t Decode(const HuffmanCode &code) {
        uint32_t entry = code.table[Peek(code.tableBits)];
        if (HuffmanCode::KindOf(entry) == HuffmanCode::kLong) entry = code.LongEntry(bits_);
        Drop(static_cast<int>(HuffmanCode::LengthOf(entry)));
        return entry;
    }
    bool ReadDynamicHeader();
    template <typename Out>
    BlockStatus DecodeStored(Out *out, size_t capacity, size_t *written);
    template <typename Out>
    BlockStatus DecodeHuffman(Out *out, size_t capacity, size_t *written);
    template <typename Out>
    bool DecodeFast(Out *out, size_t capacity, size_t *written, BlockStatus *status);
    template <typename Out>
    bool Copy(Out *out, size_t n, size_t length, size_t distance);

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;  // next byte to load; beyond size_ once zeros stood in
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    bool final_ = false;
    int type_ = 0;
    size_t markerEnd_ = 0;
    const HuffmanCode *lit_ = nullptr;
    const HuffmanCode *dist_ = nullptr;
    HuffmanCode dynLit_;
    HuffmanCode dynDist_;
};

}  // namespace pngfilter::host::parallel
