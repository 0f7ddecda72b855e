// libFuzzer target: the input is a PNG file, and a host over memory drives
// the filter through the whole call sequence: open, section, read calls,
// save points, close, free.
//
// The eight signature bytes, which the filter never reads, choose how the
// host behaves: how many rows each read call takes, when save points are
// taken and set back, how the decoded stream reads its source, and, for
// signatures other than PNG's own, faults of the host's streams and of the
// allocator. The break routine answers non-zero to every status 2.
//
// Besides the sanitizers, the host checks after every input:
//  - results and statuses are those of the host interface, and agree with a walk
//    over the file of the host's own;
//  - rows arrive in order, one per status 8, from curRow on, with the
//    routine and layout of the colour type; a row delivered again after a
//    return to a save point has the same bytes as before;
//  - the chunk stream yields exactly the file's IDAT data (see
//    fuzz_streams.h);
//  - the module's peak memory stays within its rows, pass rows, alpha row,
//    chunk buffer, instance and the snapshot slots of the read calls made;
//  - after VwStreamClose only the instance's block is left, after
//    VwFreeProc none, and the decoded stream was closed exactly once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "fuzz_streams.h"
#include "platform/memory_blocks.h"

namespace pngfuzz {
namespace {

// Run's constructor compares the input's first eight bytes with these. A match leaves all faults
// off, and it also means that every such file starts from the same seed.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// This budget and kMaxWork cover the whole input: ResetStream leaves turns_ and work_ alone, so a
// second stream goes on from what the first one used up. Break ends the running read call once
// either is reached, and ReadCalls then starts no further one.
constexpr uint32_t kMaxTurns = 1u << 14;  // OutBreak calls per input
constexpr uint32_t kMaxCalls = 600;       // read calls per input
constexpr uint64_t kMaxWork = 64u << 20;  // row bytes delivered per input
// Rows up to this size are read in full; up to the second, a few read calls
// are made; larger ones are only opened, so that 256 snapshot slots of them
// fit the fuzzer's memory limit.
constexpr uint64_t kFullRunRowBytes = 64u << 10;
constexpr uint64_t kSectionRowBytes = 1u << 20;
// Blocks of fixed size a stream keeps for its life: the 4096-byte chunk
// buffer, and the chunk stream's index of a few KiB.
constexpr uint64_t kFixedBytes = 12u << 10;

// The image as IHDR describes it, with sizes by the PNG standard.
struct Image {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colorType = 0, compression = 0, interlace = 0;
    uint64_t bits = 0;           // per pixel
    uint64_t rowBytes = 0;       // filter byte not counted
    // Filled for all seven passes of an interlaced image, even those without pixels or rows,
    // because MemoryBound counts a block for each pass. It stays zero for an image that is not
    // interlaced.
    uint64_t passBytes[7] = {};  // by width alone
    uint64_t decodedBytes = 0;   // the whole decoded stream
    uint64_t deliveredRow = 0, deliveredAlpha = 0;

    // A colour type outside these five is refused at any depth, so the single sample that ImageOf
    // assumes for an unknown type is never taken as valid. OpenAndSection expects -1 from the open
    // when this is false.
    bool DepthAllowed() const {
        switch (colorType) {
            case 0:
                return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 ||
                       bitDepth == 16;
            case 3: return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
            case 2:
            case 4:
            case 6: return bitDepth == 8 || bitDepth == 16;
            default: return false;
        }
    }
    // The row's bits are tested first for a reason. Once they fit 32 bits, rowBytes is at most
    // 2^29, so the sums behind decodedBytes cannot have wrapped in 64 bits. For a wider row
    // decodedBytes may have wrapped, but the first test has already given false.
    bool Addressable() const {
        return uint64_t{width} * bits <= UINT32_MAX && decodedBytes <= UINT32_MAX;
    }
};

// The grid of one interlace pass: the first row and column that it holds, then the distance to the
// next ones. The fields follow the order row, column, row step, column step, and the table below
// depends on that order.
struct Adam7Pass {
    uint32_t row, column, rowStep, columnStep;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                 {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// Counts the positions first, first + step and so on that lie below count, as a division rounded
// up. With first 4 and step 8, a width of 13 gives (13 - 4 + 7) / 8 = 2, columns 4 and 12, while a
// width of 4 gives 0. The comparison keeps the unsigned subtraction from wrapping.
uint64_t CountOnGrid(uint64_t count, uint32_t first, uint32_t step) {
    return count > first ? (count - first + step - 1) / step : 0;
}

// Expects the 13 data bytes of the header chunk, not the chunk's start; the caller makes sure that
// they exist. Nothing is validated here: odd depths and colour types still give sizes, and
// DepthAllowed and Addressable judge them later. Byte 11 is not read.
Image ImageOf(const uint8_t *ihdr) {
    Image image;
    image.width = pngfuzz::Be32(ihdr);
    image.height = pngfuzz::Be32(ihdr + 4);
    image.bitDepth = ihdr[8];
    image.colorType = ihdr[9];
    image.compression = ihdr[10];
    image.interlace = ihdr[12];
    const uint64_t samples = image.colorType == 2   ? 3
                             : image.colorType == 4 ? 2
                             : image.colorType == 6 ? 4
                                                    : 1;
    image.bits = samples * image.bitDepth;
    // Rounds the row's bits up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes. The
    // width is widened to 64 bits first, since the product can exceed 32.
    image.rowBytes = (uint64_t{image.width} * image.bits + 7) / 8;
    if (image.interlace == 0) {
        image.decodedBytes = uint64_t{image.height} * (image.rowBytes + 1);
    } else {
        for (int i = 0; i < 7; ++i) {
            const uint64_t pixels =
                CountOnGrid(image.width, kAdam7[i].column, kAdam7[i].columnStep);
            const uint64_t rows = CountOnGrid(image.height, kAdam7[i].row, kAdam7[i].rowStep);
            image.passBytes[i] = (pixels * image.bits + 7) / 8;
            // A pass that lacks pixels or rows adds nothing, not even filter bytes. An image of 3
            // by 3 with 8-bit grey samples gets 2, 0, 0, 2, 3, 4 and 4 bytes from its passes, 15
            // in all: 9 pixels and 6 filter bytes.
            if (pixels != 0 && rows != 0) image.decodedBytes += rows * (image.passBytes[i] + 1);
        }
    }
    const uint64_t w = image.width;
    switch (image.colorType) {
        case 0:
        case 3:
            // Rows of 2 bits are delivered at 4 bits, so each source byte becomes two: a width of
            // 5 has 2 source bytes and 4 delivered ones, although 5 pixels would fit in 3. Samples
            // of 16 bits are delivered as 8, one byte per pixel. Other depths pass through
            // unchanged.
            image.deliveredRow = image.bitDepth == 2    ? 2 * ((w + 3) / 4)
                                 : image.bitDepth == 16 ? w
                                                        : image.rowBytes;
            break;
        case 2: image.deliveredRow = 3 * w; break;
        case 4: image.deliveredRow = w; break;
        case 6: image.deliveredRow = 3 * w; break;
        default: break;
    }
    // Of the allowed colour types, 4 and 6 have this bit set. Their alpha comes as a separate row
    // of one byte per pixel, at 8 and at 16 bits alike.
    if (image.colorType & 4) image.deliveredAlpha = w;
    return image;
}

// Takes the hash so far, so that a row and its alpha row can be hashed as one sequence. It reads
// every byte that the row should have, which lets an address sanitizer notice a delivered row that
// is shorter.
uint64_t Hash(uint64_t h, const uint8_t *bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// One fuzz input from start to end. Go sets up an instance and runs one or two streams on it; the
// static routines receive what the filter sends and compare it with image_ and walk_. As the
// factory given to MemoryFile, the object also supplies the decoded stream. The instance holds its
// address as a user value, so it must stay in place until VwFreeProc.
class Run final : public DecodedStreamFactory {
public:
    Run(const uint8_t *data, size_t size);
    void Go();

private:
    DecodedStream *Open(HostStream *source) override;
    void Configure();
    void Install();
    void OpenAndSection();
    void ReadCalls(uint32_t maxCalls);
    // Tell and seek work only on a sectioned stream with a decoded stream.
    bool HasPosition() const { return sectionResult_ == 0 && decoded_ != nullptr; }
    void ReadOnce();
    void CheckInfoQuery();
    void ResetStream();
    void Stream();
    uint64_t MemoryBound() const;
    void Row(const uint8_t *row, const uint8_t *alpha);

    // The output routines are static because the module takes plain function pointers. Each of
    // them finds its object again through the two user values that Install sets.
    static Run *Of(uintptr_t user1, uintptr_t user2);
    static int16_t Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2);
    static void SectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2);
    static void ImageHeader(const ImageDescriptor *image, uintptr_t u1, uintptr_t u2);
    static void PaletteBegin(uintptr_t u1, uintptr_t u2);
    static void PaletteEntry(uint8_t r, uint8_t g, uint8_t b, uintptr_t u1, uintptr_t u2);
    static void PaletteEnd(uintptr_t u1, uintptr_t u2);
    static void ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2);
    static void ScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout,
                              uintptr_t u1, uintptr_t u2);
    static void MaskBegin(uintptr_t u1, uintptr_t u2);
    static void MaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2);
    static void MaskEnd(uintptr_t u1, uintptr_t u2);

    const uint8_t *data_;
    size_t size_;
    // Every decision about the host is drawn from this one sequence, and the decoded stream gets a
    // pointer to it as well. Adding, removing or moving a draw therefore changes what existing
    // inputs do from that point on.
    Choices choices_;
    ChunkWalk walk_;
    Image image_;
    // Says only that the file is long enough for the header's bytes to be read into image_.
    // Whether the first chunk really is an IHDR is for walk_.outcome to tell.
    bool hasIhdr_ = false;

    // How the host behaves.
    bool ownSignature_ = false;
    StreamFaults fileFaults_;
    bool fileFaulty_ = false;
    InflateSettings inflate_;
    bool refuseRequest_ = false;
    // 0 for no failure, otherwise the number of the allocation that fails, counted from just
    // before VwAllocProc, so that 1 hits the instance itself.
    uint64_t failAllocation_ = 0;
    bool strangeSavePoints_ = false;
    bool breakInstalled_ = true;
    // When false, the two scan line routines are not installed. Row then never runs, and Break
    // counts the rows from its statuses instead.
    bool rowsObserved_ = true;

    FilterProc *proc_ = nullptr;
    uint64_t blocksBefore_ = 0, bytesBefore_ = 0;
    uint32_t turns_ = 0;
    uint64_t work_ = 0;  // row bytes handled so far

    // The current stream, and what the filter sent on it.
    std::unique_ptr<MemoryFile> file_;
    std::unique_ptr<DecodedStream> decoded_;
    // 1 stands for a call that was not made; OpenAndSection accepts 1 from neither call. A section
    // left out for its large rows therefore counts as failed in the later tests of sectionResult_.
    int16_t openResult_ = 1, sectionResult_ = 1;
    uint32_t sectionKinds_ = 0, headers_ = 0;
    bool inPalette_ = false, inMask_ = false;
    uint32_t paletteEntries_ = 0, paletteCount_ = 0, maskEntries_ = 0;
    bool inReadCall_ = false;
    uint32_t rowsThisCall_ = 0, rowsSinceBreak_ = 0, portion_ = 0;
    uint32_t lastStatus_ = 0, breaksThisCall_ = 0;
    uint32_t nextRow_ = 0;
    bool rowsTrusted_ = true;  // false once a save point of made-up words was set
    // Hash of each row by its index, from its first delivery. After a return to a save point the
    // same index must give the same hash.
    std::unordered_map<uint32_t, uint64_t> rowHashes_;
    std::vector<SavePoint> savePoints_;  // on the current path
    // The numbers of the read calls that were accepted. It is a set because a return to a save
    // point also sets the call number back, and the calls made again then take the same slots;
    // MemoryBound multiplies its size by the size of a slot.
    std::set<uint32_t> slotsUsed_;
};

Run::Run(const uint8_t *data, size_t size)
    : data_(data), size_(size), choices_(0), walk_(WalkChunks(data, size)) {
    uint64_t seed = 0;
    // Builds the seed with the first byte highest. An input shorter than eight bytes gives a seed
    // from what there is.
    for (size_t i = 0; i < 8 && i < size; ++i) seed = seed << 8 | data[i];
    choices_ = Choices(seed);
    ownSignature_ = size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
    // The signature and the chunk's length and type take 16 bytes, and the 13 data bytes of IHDR
    // follow, which makes 29.
    hasIhdr_ = size >= 29;
    if (hasIhdr_) image_ = ImageOf(data + 16);
}

// Runs once, before the instance exists, so both streams of an input meet the same kind of host.
// With PNG's own signature just the sizes of the pieces and the probing of the source are drawn,
// and the strict comparisons with the walk apply in full.
void Run::Configure() {
    Choices &c = choices_;
    if (!ownSignature_) {
        if (c.OneIn(6)) {
            fileFaulty_ = true;
            switch (c.Below(5)) {
                case 0: fileFaults_.failRead = 1 + c.Below(48); break;
                case 1: fileFaults_.failSeek = 1 + c.Below(24); break;
                case 2: fileFaults_.failTell = 1 + c.Below(8); break;
                case 3: fileFaults_.reportExtra = 1 + c.Below(1u << 20); break;
                default: fileFaults_.readLimit = 1 + c.Below(12); break;
            }
            fileFaults_.failResult = c.OneIn(2) ? -1 : static_cast<int32_t>(c.Next());
            // A random result can come out as 0, which a caller would take for success, so it is
            // replaced by -1.
            if (fileFaults_.failResult == 0) fileFaults_.failResult = -1;
        }
        if (c.OneIn(6)) {
            switch (c.Below(4)) {
                case 0: inflate_.faults.failRead = 1 + c.Below(64); break;
                case 1: inflate_.faults.failSeek = 1 + c.Below(64); break;
                case 2: inflate_.faults.failTell = 1 + c.Below(8); break;
                default: inflate_.faults.readLimit = 1 + c.Below(64); break;
            }
        }
        if (c.OneIn(8)) failAllocation_ = 1 + c.Below(48);
        refuseRequest_ = c.OneIn(24);
        strangeSavePoints_ = c.OneIn(16);
        breakInstalled_ = !c.OneIn(40);
        rowsObserved_ = !c.OneIn(60);
        if (c.OneIn(4)) inflate_.cap = c.Below(1u << 12);
    }
    static constexpr uint32_t kPieces[] = {1, 2, 3, 7, 8, 13, 100, 512, 4096, 65536};
    inflate_.pieceSizes.clear();
    const uint32_t kinds = 1 + c.Below(3);
    // Takes one to three sizes, possibly the same one more than once. The bound of 10 must match
    // the length of kPieces.
    for (uint32_t i = 0; i < kinds; ++i) inflate_.pieceSizes.push_back(kPieces[c.Below(10)]);
    inflate_.probeSource = c.OneIn(2);
}

// Serves request 19 for the MemoryFile. The returned pointer stays owned by decoded_, which must
// be empty here: a second request within one stream is an error, and ResetStream clears it between
// streams. A null answer is the host's refusal, the one case in which VwStreamSection may return
// -5.
DecodedStream *Run::Open(HostStream *source) {
    Require(!decoded_, "a second decoded stream");
    // With faults in the file stream the filter may see other bytes than the walk did, so neither
    // the request nor the compressed data can be held against the walk.
    if (!fileFaulty_) {
        Require(walk_.outcome == ChunkWalk::kImageData && !walk_.firstChunkTooFar,
                "request 19 for a file whose walk finds no image data");
        Require(image_.Addressable(), "request 19 for an image beyond 32-bit positions");
        inflate_.expected = walk_.data;
        inflate_.expectedCutShort = walk_.cutShort;
    }
    inflate_.seeksMayFail = fileFaults_.failSeek != 0;
    if (refuseRequest_) return nullptr;
    decoded_ = std::make_unique<DecodedStream>(source, inflate_, &choices_);
    return decoded_.get();
}

template <typename Fn>
void InstallRoutine(FilterProc *proc, int id, Fn fn) {
    // The cast drops the routine's type, so nothing checks at compile time that the signature fits
    // the id; the id and the function have to be matched by hand in Install.
    VwSetSoRtn(static_cast<int16_t>(id), reinterpret_cast<GenericRoutine>(fn), proc);
}

void Run::Install() {
    // Starts at a value other than 0, so that the check shows that VwLocalUp really stored its 0.
    uint32_t location = 7;
    VwLocalUp(0, &location, proc_);
    Require(location == 0, "VwLocalUp did not store its value");
    if (breakInstalled_) InstallRoutine(proc_, OUT_BREAK, &Run::Break);
    InstallRoutine(proc_, OUT_SECTION_KIND, &Run::SectionKind);
    InstallRoutine(proc_, OUT_IMAGE_HEADER, &Run::ImageHeader);
    InstallRoutine(proc_, OUT_PALETTE_BEGIN, &Run::PaletteBegin);
    InstallRoutine(proc_, OUT_PALETTE_ENTRY, &Run::PaletteEntry);
    InstallRoutine(proc_, OUT_PALETTE_END, &Run::PaletteEnd);
    if (rowsObserved_) {
        InstallRoutine(proc_, OUT_SCAN_LINE, &Run::ScanLine);
        InstallRoutine(proc_, OUT_SCAN_LINE_ALPHA, &Run::ScanLineAlpha);
    }
    InstallRoutine(proc_, OUT_MASK_BEGIN, &Run::MaskBegin);
    InstallRoutine(proc_, OUT_MASK_ENTRY, &Run::MaskEntry);
    InstallRoutine(proc_, OUT_MASK_END, &Run::MaskEnd);
    const auto self = reinterpret_cast<uintptr_t>(this);
    // The second value is the complement of the first, which lets Of detect values that were
    // swapped, lost or altered before it uses the pointer.
    VwSetUser(self, ~self, proc_);
}

Run *Run::Of(uintptr_t user1, uintptr_t user2) {
    Require(user2 == ~user1, "an output routine got other user values than were set");
    return reinterpret_cast<Run *>(user1);
}

// Called once per turn, and decides how the read call goes on: 0 asks for the next row, any other
// value ends the call. It checks that Row ran exactly once before a status for a row and not at
// all before the other status, then clears the count for the next turn.
int16_t Run::Break(uint32_t status, uint32_t zero, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->inReadCall_, "OutBreak outside a read call");
    Require(zero == 0, "OutBreak's second argument is not 0");
    Require(status == BREAK_STATUS_ROW || status == BREAK_STATUS_NO_ROW, "OutBreak status");
    if (run->rowsObserved_) {
        Require(run->rowsSinceBreak_ == (status == BREAK_STATUS_ROW ? 1u : 0u),
                "status 8 without exactly one row, or a row before status 2");
    }
    run->rowsSinceBreak_ = 0;
    run->lastStatus_ = status;
    ++run->breaksThisCall_;
    ++run->turns_;
    if (status != BREAK_STATUS_ROW) {
        run->work_ += run->image_.rowBytes + 1;  // a failed row costs a row's copies as well
        return 1;
    }
    // Without scan line routines this is the one place that sees a row, so it does the counting
    // that Row would do.
    if (!run->rowsObserved_) {
        ++run->rowsThisCall_;
        run->work_ += run->image_.rowBytes + 1;
    }
    // Ending on a budget gives a positive value from 1 to 32767, and ending on the portion gives
    // -1 or -2, so the filter meets various non-zero answers. A portion of UINT32_MAX is never
    // reached in practice, and the call runs on to its last row or a budget.
    if (run->turns_ >= kMaxTurns || run->work_ >= kMaxWork)
        return static_cast<int16_t>(1 + run->choices_.Below(0x7FFF));
    return run->rowsThisCall_ >= run->portion_ ? static_cast<int16_t>(-1 - run->choices_.Below(2))
                                               : 0;
}

void Run::SectionKind(uint32_t a, uint32_t b, uint32_t c, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(a == 4 && b == 0 && c == 0, "OutSectionKind arguments");
    Require(run->sectionKinds_++ == 0 && run->headers_ == 0, "OutSectionKind not first, once");
}

// Compares the descriptor with what ImageOf worked out from the file. Kind and bits describe the
// rows as delivered, not as stored: grey of 2 bits is announced with 4, grey of 16 bits with 8,
// and both true colour types with 24.
void Run::ImageHeader(const ImageDescriptor *descriptor, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->sectionKinds_ == 1 && run->headers_++ == 0, "OutImageHeader not once");
    Require(!run->inPalette_ && !run->inMask_, "OutImageHeader inside a palette or mask");
    const uint32_t *w = descriptor->words;
    const Image &image = run->image_;
    Require(w[IMAGE_WORD_SIZE] == 52 && w[IMAGE_WORD_WIDTH] == image.width &&
                w[IMAGE_WORD_HEIGHT] == image.height && w[IMAGE_WORD_WIDTH2] == image.width &&
                w[IMAGE_WORD_ONE1] == 1 && w[IMAGE_WORD_ONE2] == 1 && w[IMAGE_WORD_RESERVED] == 0,
            "image descriptor's fixed words");
    uint32_t kind = 0, bits = 0;
    const uint32_t flags = w[IMAGE_WORD_FLAGS];
    bool flagsOk = false;
    switch (image.colorType) {
        case 0:
            kind = image.bitDepth == 1 ? 4 : 2;
            bits = image.bitDepth == 2 ? 4 : image.bitDepth == 16 ? 8 : image.bitDepth;
            flagsOk = flags == 0 || flags == 8;
            break;
        case 2:
            kind = 16, bits = 24;
            flagsOk = flags == 0 || flags == 8;
            break;
        case 3:
            kind = 8, bits = image.bitDepth == 2 ? 4 : image.bitDepth;
            flagsOk = flags == 0 || flags == 4;
            break;
        // The low byte of the flags is the layout that ScanLineAlpha later requires: 0x20 is 32
        // for type 4, and in the next case 0x01 is 1 for type 6.
        case 4: kind = 2, bits = 8, flagsOk = flags == 0x1020; break;
        case 6: kind = 16, bits = 24, flagsOk = flags == 0x1001; break;
        default: break;
    }
    Require(w[IMAGE_WORD_KIND] == kind && w[IMAGE_WORD_BITS_PER_PIXEL] == bits && flagsOk,
            "image descriptor's kind, bits per pixel or flags");
    // Bit 8 of the flags is accepted for colour types 0 and 2 alone, so for types 3, 4 and 6 the
    // colour must be 0.
    if ((flags & 8) == 0) Require(w[IMAGE_WORD_TRANS_COLOR] == 0, "transColor without its flag");
}

// Palettes come before the image header and never inside another palette or a mask. A further
// palette is allowed and starts its count again.
void Run::PaletteBegin(uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(!run->inPalette_ && !run->inMask_ && run->headers_ == 0, "OutPaletteBegin");
    run->inPalette_ = true;
    run->paletteEntries_ = 0;
}

void Run::PaletteEntry(uint8_t, uint8_t, uint8_t, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->inPalette_, "OutPaletteEntry outside a palette");
    // One chunk buffer of 4096 bytes holds at most 1365 entries.
    Require(++run->paletteEntries_ <= 4096 / 3, "more palette entries than the buffer holds");
}

void Run::PaletteEnd(uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->inPalette_, "OutPaletteEnd without OutPaletteBegin");
    run->inPalette_ = false;
    // The count is taken over at the end of the palette, so MaskEnd compares with the last
    // complete one.
    run->paletteCount_ = run->paletteEntries_;
}

void Run::MaskBegin(uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(!run->inPalette_ && !run->inMask_ && run->headers_ == 0, "OutMaskBegin");
    Require(run->image_.colorType == 3, "a transparency mask for an image without palette");
    run->inMask_ = true;
    run->maskEntries_ = 0;
}

void Run::MaskEntry(int32_t a, int32_t b, int32_t c, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->inMask_, "OutMaskEntry outside a mask");
    // An entry has three equal parts, all 0 or all -1; nothing between them is accepted.
    Require(a == b && b == c && (a == 0 || a == -1), "mask entry values");
    ++run->maskEntries_;
}

void Run::MaskEnd(uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require(run->inMask_, "OutMaskEnd without OutMaskBegin");
    // A mask needs one entry for each palette entry. When no palette came before it, the count is
    // 0 and just an empty mask passes.
    Require(run->maskEntries_ == run->paletteCount_, "mask entries other than palette entries");
    run->inMask_ = false;
}

// Common end of both scan line routines. The index comes from nextRow_, which ReadOnce loads from
// the save point before each call, so the order of rows is checked without the filter naming them.
void Run::Row(const uint8_t *row, const uint8_t *alpha) {
    Require(inReadCall_ && row != nullptr, "a row outside a read call");
    Require(rowsSinceBreak_++ == 0, "two rows in one turn");
    ++rowsThisCall_;
    const uint32_t index = nextRow_++;
    uint64_t hash = Hash(0xCBF29CE484222325ull, row, image_.deliveredRow);
    if (alpha != nullptr) hash = Hash(hash, alpha, image_.deliveredAlpha);
    Require(index < image_.height, "a row beyond the image's height");
    work_ += image_.rowBytes + 1;
    // After made-up save point words the contents of rows can no longer be predicted, so the
    // hashes are left out. The checks on count and index above still hold.
    if (!rowsTrusted_) return;
    // The insertion leaves an existing entry alone and returns it, so a first delivery stores the
    // hash and a repeated one is compared with it.
    const auto [known, fresh] = rowHashes_.emplace(index, hash);
    Require(fresh || known->second == hash, "a row came out different the second time");
}

void Run::ScanLine(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
    Run *run = Of(u1, u2);
    Require((run->image_.colorType & 4) == 0, "OutScanLine for an image with alpha");
    run->Row(row, nullptr);
}

void Run::ScanLineAlpha(const uint8_t *row, const uint8_t *alpha, uint32_t layout, uintptr_t u1,
                        uintptr_t u2) {
    Run *run = Of(u1, u2);
    const uint8_t type = run->image_.colorType;
    Require(type == 4 || type == 6, "OutScanLineAlpha for an image without alpha");
    Require(layout == (type == 4 ? 32u : 1u), "OutScanLineAlpha layout");
    Require(alpha != nullptr, "no alpha row");
    run->Row(row, alpha);
}

void Run::OpenAndSection() {
    Require(VwStreamTell(file_->stream(), proc_) == 1, "VwStreamTell before the open");
    OpenInfo info{};
    openResult_ = VwStreamOpen(file_->stream(), PNGFILTER_INTERFACE_VERSION, nullptr, &info, proc_);
    Require(openResult_ == 0 || openResult_ == -1 || openResult_ == -2 || openResult_ == -6 ||
                openResult_ == -7,
            "VwStreamOpen result");
    // Without faults the result follows from the file alone. The order of the tests is part of
    // what is checked: a header with both a non-zero compression method and a forbidden depth must
    // give -7, not -1.
    if (!fileFaulty_ && failAllocation_ == 0) {
        int16_t expected = -2;
        if (walk_.outcome != ChunkWalk::kNoIhdr) {
            expected = image_.compression != 0 ? -7 : !image_.DepthAllowed() ? -1 : 0;
        }
        Require(openResult_ == expected, "VwStreamOpen result differs from the file's IHDR");
    }
    if (openResult_ == -6) Require(failAllocation_ != 0, "-6 from the open without a failure");
    if (openResult_ != 0) return;
    Require(
        info.word0 == 4 && info.word1 == 0x00010100 && std::memcmp(info.typeName, "PNG", 4) == 0,
        "OpenInfo");
    // Leaves the section uncalled for very large rows. sectionResult_ keeps its 1, and the read
    // calls that Stream still makes must all be refused.
    if (image_.rowBytes > kSectionRowBytes) return;

    Require(VwStreamTell(file_->stream(), proc_) == 1, "VwStreamTell before the section");
    Require(VwStreamSeek(file_->stream(), proc_) == 1, "VwStreamSeek before the section");
    sectionResult_ = VwStreamSection(file_->stream(), proc_);
    Require(
        sectionResult_ == 0 || sectionResult_ == -2 || sectionResult_ == -5 || sectionResult_ == -6,
        "VwStreamSection result");
    Require(sectionKinds_ == 1, "OutSectionKind not called once");
    Require(!inPalette_ && !inMask_, "a palette or mask left open");
    if (sectionResult_ == -5) Require(refuseRequest_, "-5 although the request was granted");
    if (sectionResult_ == -6) {
        Require(failAllocation_ != 0 || !image_.Addressable(), "-6 from the section");
    }
    if (fileFaulty_) return;
    const bool walkFails = walk_.outcome == ChunkWalk::kFails;
    // A failed walk must show as -2 with no image header sent. A -2 that comes after the header
    // has another cause and does not count as a failed walk.
    Require(walkFails == (sectionResult_ == -2 && headers_ == 0),
            "VwStreamSection's -2 differs from the walk over the file");
    if (walkFails) return;
    Require(headers_ == 1, "no OutImageHeader after a walk that ends well");
    // Such an image still gets its header, and the refusal with -6 follows it. No request 19 may
    // have been made, which Open checks.
    if (!image_.Addressable()) {
        Require(sectionResult_ == -6, "an image beyond 32-bit positions was not refused");
        return;
    }
    const bool imageData = walk_.outcome == ChunkWalk::kImageData;
    Require(file_->requests() == (imageData && !walk_.firstChunkTooFar ? 1u : 0u),
            "request 19 made or left out against the walk over the file");
    if (imageData && walk_.firstChunkTooFar) Require(sectionResult_ == -2, "IDAT beyond 2 GiB");
}

// Makes one read call between two looks at the save point and compares them with what the routines
// counted. An accepted call raises readCalls by exactly 1; an unchanged readCalls means that the
// call was refused, and then it must have delivered no row.
void Run::ReadOnce() {
    Choices &c = choices_;
    SavePoint before{};
    VwGetData(&before, proc_);
    nextRow_ = before.curRow;
    rowsThisCall_ = rowsSinceBreak_ = breaksThisCall_ = 0;
    lastStatus_ = 0;
    switch (c.Below(4)) {
        case 0: portion_ = 1; break;
        case 1: portion_ = 1 + c.Below(8); break;
        case 2:
            portion_ = 1 + c.Below(std::max<uint32_t>(1, std::min(image_.height, 4096u)));
            break;
        default: portion_ = UINT32_MAX; break;
    }
    inReadCall_ = true;
    Require(VwStreamRead(file_->stream(), proc_) == 0, "VwStreamRead result");
    inReadCall_ = false;
    if (breakInstalled_) Require(breaksThisCall_ >= 1, "a read call without OutBreak");
    // Without a break routine of the host's the filter must stop after one row at most, so a whole
    // image takes at least one read call per row.
    if (!breakInstalled_) Require(rowsThisCall_ <= 1, "rows on after a no-op break routine");

    SavePoint after{};
    VwGetData(&after, proc_);
    if (rowsObserved_) Require(after.curRow == nextRow_, "curRow differs from the rows delivered");
    const bool refused = after.readCalls == before.readCalls;
    Require(refused || after.readCalls == before.readCalls + 1, "readCalls did not advance by 1");
    if (refused) {
        Require(rowsThisCall_ == 0, "rows from a refused read call");
        if (breakInstalled_) Require(breaksThisCall_ == 1 && lastStatus_ == 2, "refusal status");
        // After a good section and with real save points, a refusal is right in two cases: 256
        // read calls have been counted already, or there is no decoded stream to read from.
        if (sectionResult_ == 0 && rowsTrusted_) {
            Require(before.readCalls >= 256 || decoded_ == nullptr, "a read call refused");
        }
    } else {
        // The slot belongs to the number before the call, so the first accepted call uses slot 0.
        slotsUsed_.insert(before.readCalls);
        Require(sectionResult_ == 0, "a read call accepted after a failed section");
    }
}

void Run::ReadCalls(uint32_t maxCalls) {
    Choices &c = choices_;
    uint32_t idle = 0;
    for (uint32_t call = 0; call < maxCalls && turns_ < kMaxTurns && work_ < kMaxWork; ++call) {
        if (!savePoints_.empty() && c.OneIn(5)) {
            const uint32_t back = c.Below(static_cast<uint32_t>(savePoints_.size()));
            // VwSetData comes first and VwStreamSeek second, the reverse of saving, where
            // VwStreamTell comes before VwGetData.
            VwSetData(&savePoints_[back], proc_);
            const int16_t seek = VwStreamSeek(file_->stream(), proc_);
            Require(seek == (HasPosition() ? 0 : 1), "VwStreamSeek result");
            // Keeps the chosen save point, which can be returned to again. With five kept and back
            // at 1, the first two stay and the other three go.
            savePoints_.resize(back + 1);  // later ones are off the path now
        }
        if (strangeSavePoints_ && c.OneIn(12)) {
            uint32_t words[10];
            for (uint32_t &word : words) {
                // Small values run to just past the last row: a height of 5 gives 0 to 6. The
                // other third of the words, on average, can be any 32-bit number.
                const uint32_t small = c.Below(std::max<uint32_t>(image_.height, 1) + 2);
                word = c.OneIn(3) ? static_cast<uint32_t>(c.Next()) : small;
            }
            words[9] = c.OneIn(2) ? c.Below(260) : words[9];
            VwSetData(words, proc_);
            // Stays false until the next stream. The save points gathered so far are dropped with
            // it, and later ones are taken from the made-up state.
            rowsTrusted_ = false;
            savePoints_.clear();
        }
        const uint32_t turnsBefore = turns_;
        ReadOnce();
        if (c.OneIn(2)) {
            const int16_t tell = VwStreamTell(file_->stream(), proc_);
            Require(tell == (HasPosition() ? 0 : 1), "VwStreamTell result");
            SavePoint save{};
            VwGetData(&save, proc_);
            savePoints_.push_back(save);
        }
        const bool progress = rowsThisCall_ > 0 || (!breakInstalled_ && turns_ > turnsBefore);
        idle = progress ? 0 : idle + 1;
        // Three calls in a row without a row end the loop, since the image is finished or calls
        // are being refused. If save points are left, it goes on two times out of three, so that a
        // return from the end of the image is tried as well.
        if (idle >= 3 && (savePoints_.empty() || c.OneIn(3))) break;
    }
}

// Upper bound for one stream, without the instance. RGBA of 8 bits, 100 wide and not interlaced,
// has row blocks of 401 bytes: three of them make 1203, the alpha row adds 100, three read calls
// add another 1203, and with the fixed 12288 the bound is 14794.
uint64_t Run::MemoryBound() const {
    const uint64_t rowBlock = (image_.bitDepth == 2 ? 2 * image_.rowBytes : image_.rowBytes) + 1;
    uint64_t rows = 2 * rowBlock;
    // A plain row that is converted (alpha split off, 16 or 2 bits) is
    // converted into a block of its own, so that the row stays whole.
    const bool converted =
        (image_.colorType & 4) != 0 || image_.bitDepth == 16 || image_.bitDepth == 2;
    if (image_.interlace == 0 && converted) rows += rowBlock;
    uint64_t slot = image_.rowBytes + 1;
    // An interlaced image keeps two rows for each pass, and a snapshot slot holds one row of every
    // pass. Both are added to the two full rows counted above.
    if (image_.interlace != 0) {
        slot = 0;
        for (uint64_t bytes : image_.passBytes) {
            rows += 2 * (bytes + 1);
            slot += bytes + 1;
        }
    }
    return kFixedBytes + rows + image_.deliveredAlpha + slotsUsed_.size() * slot;
}

void Run::CheckInfoQuery() {
    Choices &c = choices_;
    const uint32_t id = c.OneIn(2) ? 1 + c.Below(14) : static_cast<uint32_t>(c.Next());
    size_t size = 0;  // what the query writes, by the low 16 bits of the id
    switch (id & 0xFFFF) {
        case 8: size = 12; break;
        case 9: size = 9; break;
        case 12:
        case 13: size = 4; break;
        default: size = (id & 0xFFFF) >= 1 && (id & 0xFFFF) <= 13 ? 2 : 0; break;
    }
    // The block has exactly the size that the query may write, so an address sanitizer catches one
    // byte too many. An unknown id still gets one byte, to hold the mark that must survive.
    const std::unique_ptr<uint8_t[]> out(new uint8_t[std::max<size_t>(size, 1)]);
    out[0] = 0xAB;
    // The whole 32-bit id is passed although its low 16 bits decide: 0x00050008 has to act like 8
    // and may write 12 bytes.
    const int16_t known = VwGetInfo(out.get(), id);
    Require(known == (size != 0 ? 1 : 0), "VwGetInfo result");
    if (size == 0) Require(out[0] == 0xAB, "VwGetInfo wrote for an unknown id");
    if (size == 12 || size == 9) Require(out[size - 1] == 0, "VwGetInfo text without its NUL");
}

// Puts back what belongs to one stream. The choices, the faults, the instance and the two budgets
// carry over to a second stream.
void Run::ResetStream() {
    file_.reset();
    decoded_.reset();
    openResult_ = sectionResult_ = 1;
    sectionKinds_ = headers_ = 0;
    inPalette_ = inMask_ = false;
    paletteEntries_ = paletteCount_ = maskEntries_ = 0;
    rowsTrusted_ = true;
    rowHashes_.clear();
    savePoints_.clear();
    slotsUsed_.clear();
}

// One stream on the instance: open to close. The instance's blocks are
// counted before it, so the bound is the stream's own.
void Run::Stream() {
    ResetStream();
    const uint64_t bytesBefore = pngfilter::LiveBlockBytes();
    pngfilter::ResetPeakBlockBytes();
    file_ = std::make_unique<MemoryFile>(data_, size_, fileFaults_, this);
    OpenAndSection();
    if (sectionResult_ == 0) {
        // A fresh section must leave a save point of zeros, so reading starts at row 0 and read
        // call 0.
        SavePoint fresh{};
        VwGetData(&fresh, proc_);
        const SavePoint zero{};
        Require(std::memcmp(&fresh, &zero, sizeof zero) == 0, "save point after the section");
    }
    if (sectionResult_ == 0 && image_.rowBytes <= kFullRunRowBytes) {
        ReadCalls(kMaxCalls);
    } else {
        // Four calls on large rows keep the snapshot slots to four of them. After a failed or
        // omitted section two calls are enough to see that each is refused.
        ReadCalls(sectionResult_ == 0 ? 4 : 2);  // refused, unless the rows are large
    }
    Require(VwStreamClose(file_->stream(), proc_) == 0, "VwStreamClose result");
    if (decoded_) Require(decoded_->closes() == 1, "the decoded stream was not closed once");
    // The block counted on top is the instance, which lives until VwFreeProc. The byte count next
    // to it would also show an instance whose block changed its size.
    Require(pngfilter::LiveBlockCount() == blocksBefore_ + 1,
            "blocks other than the instance's left after VwStreamClose");
    Require(pngfilter::LiveBlockBytes() == bytesBefore, "block bytes left after VwStreamClose");
    if (choices_.OneIn(4)) {
        Require(VwStreamClose(file_->stream(), proc_) == 0, "a second VwStreamClose");
    }
    // The bound is built from image_, so it means something only if the header's bytes were there
    // and the open accepted them.
    if (hasIhdr_ && openResult_ == 0) {
        const uint64_t peak = pngfilter::PeakBlockBytes() - bytesBefore;
        Require(peak <= MemoryBound(), "the module's peak memory exceeds its rows and slots");
    }
    if (std::getenv("PNGFUZZ_VERBOSE") != nullptr) {
        std::fprintf(
            stderr,
            "open %d section %d: %ux%u depth %u type %u interlace %u; %u turns, %zu "
            "rows distinct, %zu slots, peak %llu bytes%s%s%s\n",
            openResult_, sectionResult_, image_.width, image_.height, image_.bitDepth,
            image_.colorType, image_.interlace, turns_, rowHashes_.size(), slotsUsed_.size(),
            static_cast<unsigned long long>(pngfilter::PeakBlockBytes() - bytesBefore),
            fileFaulty_ ? ", file faults" : "", failAllocation_ ? ", allocation fails" : "",
            rowsTrusted_ ? "" : ", made-up save points");
    }
}

// The counts are taken before the failing allocation is set and the instance is made, so that
// everything the module allocates has to be gone again at the end.
void Run::Go() {
    Configure();
    blocksBefore_ = pngfilter::LiveBlockCount();
    bytesBefore_ = pngfilter::LiveBlockBytes();
    pngfilter::FailAllocationNumber(failAllocation_);
    proc_ = VwAllocProc();
    if (proc_ == nullptr) {
        // The instance may fail to appear only when the very first allocation was chosen to fail.
        Require(failAllocation_ == 1, "VwAllocProc failed");
        // The setting belongs to the allocator and outlives this object. Both ways out clear it,
        // or the next input in the same process would inherit the failure.
        pngfilter::FailAllocationNumber(0);
        return;
    }
    Install();
    CheckInfoQuery();
    // Now and then a second stream on the same instance, which keeps its
    // output routines and user values.
    const int streams = !ownSignature_ && choices_.OneIn(8) ? 2 : 1;
    for (int n = 0; n < streams; ++n) Stream();
    VwFreeProc(proc_);
    proc_ = nullptr;
    Require(pngfilter::LiveBlockCount() == blocksBefore_, "blocks left after VwFreeProc");
    Require(pngfilter::LiveBlockBytes() == bytesBefore_, "block bytes left after VwFreeProc");
    pngfilter::FailAllocationNumber(0);
}

}  // namespace
}  // namespace pngfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pngfuzz::Run run(data, size);
    run.Go();
    return 0;
}
