/*
 * Predicts from a file's chunks, without decoding pixels, which result codes, header fields,
 * descriptor words, palettes and masks the filter arrives at. WalkChunks runs a Walker: Open takes
 * the IHDR, then Section steps from chunk to chunk until IDAT, IEND or a failure. Both share one
 * file position and one chunk buffer, and Section starts from the header position Open left
 * behind. Where the outcome would depend on something the file does not settle, the walk is marked
 * unpredictable with a reason.
 */
#include "conformance/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "support/big_endian_read.h"

namespace pngconformance {
namespace {

// Chunk types as ReadBe32 returns them, the first letter in the top byte: 0x49, 0x48, 0x44, 0x52
// are I, H, D, R.
constexpr uint32_t kIHDR = 0x49484452;
constexpr uint32_t kIDAT = 0x49444154;
constexpr uint32_t kIEND = 0x49454E44;
constexpr uint32_t kPLTE = 0x504C5445;
constexpr uint32_t kTRNS = 0x74524E53;
constexpr uint32_t kGAMA = 0x67414D41;
constexpr uint32_t kPHYS = 0x70485973;
constexpr int64_t kLargestPosition = INT32_MAX;  // the host's file positions are signed
constexpr size_t kChunkBuffer = 4096;

// The file as the filter sees it through the host's file stream, and the
// filter's chunk buffer, whose bytes are known only once a read wrote them.
class Walker {
public:
    Walker(std::span<const uint8_t> file, ChunkWalk &walk) : file_(file), walk_(walk) {}

    void Run() {
        if (!Open()) return;
        Section();
    }

private:
    // Keeps the first reason; later ones may only follow from it.
    void Unpredictable(const std::string &why) {
        if (walk_.predictable) walk_.why = why;
        walk_.predictable = false;
    }

    // A read of the file stream: count bytes at the position, fewer at the
    // end of the file, none for a count of 0 or below.
    size_t ReadFile(int64_t count, uint8_t *out) {
        // The position may lie past the end after a skip, so this test has to precede the
        // subtraction below.
        if (count <= 0 || position_ >= int64_t(file_.size())) return 0;
        size_t n = size_t(std::min<int64_t>(count, int64_t(file_.size()) - position_));
        std::memcpy(out, file_.data() + position_, n);
        position_ += int64_t(n);
        return n;
    }

    // Reads into the chunk buffer from its first byte and counts the bytes off
    // the chunk's remaining length.
    size_t ReadData(int64_t count) {
        // What does not fit stays in remaining_ for Section to skip: a chunk of 6000 bytes gives
        // 4096 and leaves 1904. A fixed-size read may also take more than the chunk holds;
        // remaining_ then goes negative and the skip still lands behind the CRC.
        size_t n = ReadFile(std::min<int64_t>(count, kChunkBuffer), buffer_.data());
        std::fill(known_.begin(), known_.begin() + n, true);
        remaining_ -= int64_t(n);
        return n;
    }

    // Marks are not cleared between chunks, so bytes left by an earlier chunk count as known.
    bool Known(size_t count) const {
        return std::all_of(known_.begin(), known_.begin() + count, [](bool k) { return k; });
    }

    // ReadChunkHeader: fewer than 8 bytes read as IEND.
    void ReadHeader() {
        uint8_t header[8];
        headerAt_ = position_;
        if (ReadFile(8, header) < 8) {
            type_ = kIEND;
            remaining_ = 0;
            return;
        }
        remaining_ =
            int32_t(pngtest::ReadBe32(header));  // the length field is signed to the filter
        type_ = pngtest::ReadBe32(header + 4);
    }

    bool Open() {
        position_ = 8;  // the signature area is neither read nor compared
        ReadHeader();
        if (type_ != kIHDR || remaining_ != 13) {
            walk_.openResult = -2;
            return false;
        }
        // The 13 data bytes and the 4 of the CRC, which is not compared.
        size_t n = ReadFile(17, buffer_.data());
        std::fill(known_.begin(), known_.begin() + n, true);
        if (n < 13) Unpredictable("the file ends inside the IHDR data");
        const uint8_t *ihdr = buffer_.data();
        walk_.width = pngtest::ReadBe32(ihdr);
        walk_.height = pngtest::ReadBe32(ihdr + 4);
        walk_.bitDepth = ihdr[8];
        walk_.colorType = ihdr[9];
        walk_.compression = ihdr[10];
        walk_.filterMethod = ihdr[11];
        walk_.interlace = ihdr[12];
        // Tested before the colour type and depth, so a file wrong in both gives -7 and not -1.
        if (walk_.compression != 0) {
            walk_.openResult = -7;
            return false;
        }
        if (!Describe()) {
            walk_.openResult = -1;
            return false;
        }
        return true;
    }

    // The descriptor's defaults by colour type; false for a colour type or a
    // bit depth that PNG does not allow (refused with -1).
    bool Describe() {
        auto &d = walk_.descriptor;
        uint8_t depth = walk_.bitDepth;
        auto depthIn = [depth](std::initializer_list<int> allowed) {
            return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
        };
        // Later chunks replace some of these: pHYs words 8 and 9, tRNS words 10 and 11.
        d = {52, 0, walk_.width, walk_.height, walk_.width, 1, 0, 1, 72, 72, 0, 0, 0};
        walk_.descriptorKnown.fill(true);
        switch (walk_.colorType) {
            case 0:
                if (!depthIn({1, 2, 4, 8, 16})) return false;
                d[1] = depth == 1 ? 4 : 2;
                // Depth 16 is entered as 8; a 2 stays until Section turns it into 4.
                d[6] = depth == 16 ? 8 : depth;
                break;
            case 2:
                if (!depthIn({8, 16})) return false;
                d[1] = 16;
                d[6] = 24;
                break;
            case 3:
                if (!depthIn({1, 2, 4, 8})) return false;
                d[1] = 8;
                d[6] = depth;
                break;
            case 4:
                if (!depthIn({8, 16})) return false;
                d[1] = 2;
                d[6] = 8;
                d[10] = 0x1020;
                break;
            case 6:
                if (!depthIn({8, 16})) return false;
                d[1] = 16;
                d[6] = 24;
                d[10] = 0x1001;
                break;
            default: return false;
        }
        return true;
    }

    void Section() {
        // headerAt_ is still that of the IHDR, 8, so this is 33, the first byte after its CRC, cut
        // back below if the file is shorter.
        position_ = headerAt_ + 8 + 17;
        position_ = std::min<int64_t>(position_, int64_t(file_.size()));
        ReadHeader();
        // A valid walk moves forward on every chunk, so this bounds it.
        while (type_ != kIDAT && type_ != kIEND) {
            TakeChunk();
            // Summed in 64 bits, so a length of 0x7FFFFFFF passes the limit and gives -2 instead
            // of wrapping; the 4 is the CRC.
            int64_t target = position_ + remaining_ + 4;
            if (target < 0 || target > kLargestPosition) {
                walk_.sectionResult = -2;  // the skip over the chunk fails
                return;
            }
            // A length of 0xFFFFFFF4 is -12 to the filter: 8 for the header and 4 for the CRC
            // cancel it, and the walk would meet the same chunk without end.
            if (target <= headerAt_) {
                Unpredictable("a chunk length leads the walk back to where it was");
                return;
            }
            // May be past the end of the file; ReadHeader then reads nothing and reports IEND,
            // which ends the walk without an error code.
            position_ = target;
            ReadHeader();
        }
        if (walk_.descriptor[6] == 2) walk_.descriptor[6] = 4;
        walk_.imageData = type_ == kIDAT;
    }

    void TakeChunk() {
        switch (type_) {
            case kPLTE: TakePalette(); break;
            case kTRNS: TakeTransparency(); break;
            case kGAMA: TakeGamma(); break;
            case kPHYS: TakeResolution(); break;
            default: break;
        }
    }

    // Must be called before ReadData, which lowers remaining_. The walk goes on with the first
    // 4096 bytes.
    void LongChunk(const char *what) {
        if (remaining_ > int64_t(kChunkBuffer)) {
            Unpredictable(std::string(what) + " chunk longer than the 4096-byte chunk buffer");
        }
    }

    void TakePalette() {
        LongChunk("a PLTE");
        size_t n = ReadData(remaining_);
        // An incomplete last entry is dropped: 10 bytes give 3 entries. A later tRNS uses this
        // count for its mask.
        paletteCount_ = n / 3;
        std::vector<PaletteEntry> palette;
        for (size_t i = 0; i < paletteCount_; ++i) {
            palette.push_back({buffer_[3 * i], buffer_[3 * i + 1], buffer_[3 * i + 2]});
        }
        walk_.palettes.push_back(std::move(palette));
    }

    void TakeTransparency() {
        auto &d = walk_.descriptor;
        switch (walk_.colorType) {
            case 0:
                ReadData(2);
                if (!Known(2)) Unpredictable("a grey tRNS read takes bytes the file never held");
                d[10] = 8;
                d[11] = uint32_t{buffer_[0]} * 256 + buffer_[1];
                break;
            case 2:
                ReadData(6);
                if (!Known(6)) Unpredictable("an RGB tRNS read takes bytes the file never held");
                d[10] = 8;
                // The low bytes of three 16-bit samples, red lowest: red 255, green 128 and blue 0
                // give 0x0080FF.
                d[11] = uint32_t{buffer_[5]} << 16 | uint32_t{buffer_[3]} << 8 | buffer_[1];
                break;
            case 3: {
                LongChunk("a palette tRNS");
                size_t n = ReadData(remaining_);
                std::vector<bool> mask;
                // One flag for each palette entry, set only for alpha 0. With 3 entries and the
                // alphas 0 and 128 this gives true, false, false; a tRNS before any PLTE gives an
                // empty mask.
                for (size_t i = 0; i < paletteCount_; ++i) mask.push_back(i < n && buffer_[i] == 0);
                walk_.masks.push_back(std::move(mask));
                d[10] = 4;
                break;
            }
            default: break;  // images with alpha keep their flags and read nothing
        }
    }

    void TakeGamma() {
        ReadData(4);
        if (!Known(4)) Unpredictable("a gAMA read takes bytes the file never held");
        walk_.gamma = pngtest::ReadBe32(buffer_.data());
    }

    void TakeResolution() {
        ReadData(9);
        if (!Known(9)) Unpredictable("a pHYs read takes bytes the file never held");
        uint64_t x = pngtest::ReadBe32(buffer_.data());
        uint64_t y = pngtest::ReadBe32(buffer_.data() + 4);
        bool perMetre = buffer_[8] != 0;
        auto &d = walk_.descriptor;
        for (int word : {8, 9}) {
            uint64_t value = word == 8 ? x : y;
            // Per metre, the product fits 32 bits up to 16909320; above that the word is marked as
            // not known.
            walk_.descriptorKnown[word] = !perMetre || value * 254 <= UINT32_MAX;
            // Dots per metre to dots per inch, rounded down: 2835 * 254 / 10000 gives 72.
            d[word] = uint32_t(perMetre ? value * 254 / 10000 : value);
        }
    }

    std::span<const uint8_t> file_;
    ChunkWalk &walk_;
    int64_t position_ = 0;
    int64_t headerAt_ = 0;
    uint32_t type_ = 0;
    int64_t remaining_ = 0;
    size_t paletteCount_ = 0;
    std::array<uint8_t, kChunkBuffer> buffer_{};
    std::array<bool, kChunkBuffer> known_{};
};

}  // namespace

ChunkWalk WalkChunks(std::span<const uint8_t> file) {
    ChunkWalk walk;
    Walker(file, walk).Run();
    return walk;
}

// Goes by the stage the walk stopped at, earliest first. It does not look at predictable, so a
// caller has to check that itself.
std::string OutcomeText(const ChunkWalk &walk) {
    if (walk.openResult != 0) return std::to_string(walk.openResult) + " at open";
    if (walk.sectionResult != 0) return std::to_string(walk.sectionResult) + " at section";
    if (!walk.imageData) return "no image data: read calls refused";
    return "rows";
}

}  // namespace pngconformance
