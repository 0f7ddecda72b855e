// VwStreamSection up to the image header: the walk over the chunks before the
// image data, what it takes from PLTE, tRNS, gAMA and pHYs, what it skips, and
// how the section refuses what it cannot do.
#include "png/chunk_walk.h"

#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter_proc.h"
#include "png/chunk_header.h"
#include "png/gamma_tables.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

using pngfilter::StreamState;
using pngtest::Be32;
using pngtest::Bytes;
using pngtest::ChunkBytes;
using pngtest::ChunkOptions;
using pngtest::Concat;
using pngtest::FakeHost;
using pngtest::IhdrFields;
using pngtest::PngBuilder;
using pngtest::StreamCall;

// The 33 bytes are the 8-byte signature, 8 bytes of chunk length and type, 13 bytes of IHDR data
// and 4 bytes of CRC.
constexpr uint32_t kChunkAfterIhdr = 33;  // file position of the first chunk after IHDR

// Signature, IHDR, the given chunks, then an IDAT chunk (empty zlib stream) and IEND.
Bytes File(const IhdrFields &fields, std::initializer_list<Bytes> chunks, bool idat = true) {
    // Chunks go in as raw bytes, so a case can hand over wrong lengths, wrong CRCs or repeated
    // chunks. With idat false the chunks are followed directly by IEND.
    PngBuilder png;
    png.Ihdr(fields);
    for (const Bytes &chunk : chunks) png.Raw(chunk);
    if (idat) png.Idat(pngtest::Compress({}));
    return png.Iend().Build();
}

// The data may have any length, also one that is not a multiple of three.
Bytes Plte(const Bytes &data) {
    return ChunkBytes("PLTE", data);
}
Bytes Trns(const Bytes &data) {
    return ChunkBytes("tRNS", data);
}
Bytes Gama(uint32_t value) {
    return ChunkBytes("gAMA", Be32(value));
}
// Nine data bytes: two big-endian 32-bit numbers, then the unit byte.
Bytes Phys(uint32_t x, uint32_t y, uint8_t unit) {
    return ChunkBytes("pHYs", Concat({Be32(x), Be32(y), {unit}}));
}

// Palette data of n entries, entry i = (3i, 3i + 1, 3i + 2).
Bytes PaletteData(size_t bytes) {
    // The argument counts bytes, not entries: 16 gives five entries and one byte over. Values wrap
    // after 255, so byte 768 is 0 again, and tests with more than 85 entries must wrap their
    // expected values too.
    Bytes data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i);
    return data;
}

// The four values are width, height, bit depth and PNG colour type (3 palette, 0 grey, 2 RGB). A
// seventh value, where a case gives one, is the interlace method.
const IhdrFields kPalette8{4, 2, 8, 3};
const IhdrFields kGrey8{4, 2, 8, 0};
const IhdrFields kRgb8{4, 2, 8, 2};

// Runs open and section on a file in its constructor and keeps both results, so that a test can
// check them itself. Tests that must arm a fault or look at the counters between the two calls
// build a FakeHost by hand instead.
struct Walked {
    explicit Walked(Bytes file) : host(std::move(file)) {
        // Has to come before the section call, because a walk that reaches an IDAT makes a request
        // to the host.
        host.file.ServeRawOnRequest({});
        openResult = host.Open();
        sectionResult = host.Section();
    }
    // The words of the first image header sent, so it is meant for sections that got as far as
    // sending one.
    const uint32_t *words() const { return host.out.headers.at(0).words; }
    FakeHost host;
    int16_t openResult;
    int16_t sectionResult;
};

// Largest count any read of the walk asked for (reads after the open).
int32_t LargestRead(const pngtest::MemoryFile &file) {
    int32_t largest = 0;
    for (const StreamCall &call : file.calls()) {
        // Reads that start before position 33 belong to the signature and IHDR and are left out.
        // For a read, arg1 is the count asked for, not the count delivered.
        if (call.kind == StreamCall::kRead && call.positionBefore >= kChunkAfterIhdr) {
            largest = std::max(largest, call.arg1);
        }
    }
    return largest;
}

// With no chunk between IHDR and IDAT the descriptor keeps its defaults, among them 72 for both
// resolutions. The comparison covers all 13 words, 52 bytes, at once.
TEST(ChunkWalk, IhdrThenIdatSendsKindAndDefaultDescriptorOnly) {
    Walked w(File({5, 3, 8, 2}, {}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.out.Ids(), (std::vector<int>{OUT_SECTION_KIND, OUT_IMAGE_HEADER}));
    EXPECT_EQ(w.host.out.calls[0].args, (std::vector<int64_t>{4, 0, 0}));
    const uint32_t expected[13] = {52, 16, 5, 3, 5, 1, 24, 1, 72, 72, 0, 0, 0};
    EXPECT_EQ(std::memcmp(w.words(), expected, sizeof expected), 0);
    // The routine got the stream's own descriptor.
    EXPECT_EQ(w.host.out.calls[1].args[0],
              static_cast<int64_t>(reinterpret_cast<uintptr_t>(&w.host.state()->image)));
    EXPECT_TRUE(w.host.out.userValuesOk);
    // The position kept is that of the IDAT chunk's header, not of its data, which starts 8 bytes
    // later.
    EXPECT_EQ(w.host.state()->idatPos, kChunkAfterIhdr);
}

// Nine palette bytes give begin (27), three entries (28) and end (29). The two tRNS bytes give
// three mask entries (111) between 110 and 112, one per palette entry. bKGD, gAMA and pHYs send
// nothing, and the image header (26) comes last, after the walk.
TEST(ChunkWalk, OutputRoutinesComeInTheirOrder) {
    Walked w(File(kPalette8, {ChunkBytes("bKGD", {0}), Plte(PaletteData(9)), Gama(100000),
                              Trns({0, 7}), Phys(1, 1, 0)}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.out.Ids(),
              (std::vector<int>{18, 27, 28, 28, 28, 29, 110, 111, 111, 111, 112, 26}));
}

TEST(ChunkWalk, PaletteEntriesFromTheBytesRead) {
    struct Case {
        size_t bytes;
        size_t entries;
    };
    // Entries are whole triples: 16 and 17 bytes both give five, and the bytes left over are
    // dropped. An empty chunk still sends begin and end, and 900 bytes give 300 entries, so the
    // count is not held to 256.
    for (const Case c : {Case{0, 0}, Case{3, 1}, Case{15, 5}, Case{16, 5}, Case{17, 5},
                         Case{768, 256}, Case{900, 300}}) {
        Walked w(File(kPalette8, {Plte(PaletteData(c.bytes))}));
        ASSERT_EQ(w.sectionResult, 0) << c.bytes;
        ASSERT_EQ(w.host.out.palette.size(), c.entries) << c.bytes;
        for (size_t i = 0; i < c.entries; ++i) {
            // The casts repeat the wrap of PaletteData: entry 86 starts at 258, which is stored as
            // 2.
            const std::array<uint8_t, 3> entry = {static_cast<uint8_t>(3 * i),
                                                  static_cast<uint8_t>(3 * i + 1),
                                                  static_cast<uint8_t>(3 * i + 2)};
            ASSERT_EQ(w.host.out.palette[i], entry) << i;
        }
        EXPECT_EQ(w.host.state()->paletteCount, c.entries);
        EXPECT_EQ(w.host.out.Count(OUT_PALETTE_BEGIN), 1u);
        EXPECT_EQ(w.host.out.Count(OUT_PALETTE_END), 1u);
    }
}

TEST(ChunkWalk, PaletteIsSentWhateverTheColourType) {
    Walked w(File(kRgb8, {Plte(PaletteData(6))}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.out.palette.size(), 2u);
}

TEST(ChunkWalk, SecondPaletteIsSentAndReplacesTheCount) {
    // Five entries and then two are sent, seven in all, but the count kept is that of the second
    // chunk. The four tRNS bytes therefore give a mask of two.
    Walked w(File(kPalette8, {Plte(PaletteData(15)), Plte(PaletteData(6)), Trns({0, 0, 0, 0})}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.out.palette.size(), 7u);
    EXPECT_EQ(w.host.out.Count(OUT_PALETTE_BEGIN), 2u);
    EXPECT_EQ(w.host.state()->paletteCount, 2u);
    EXPECT_EQ(w.host.out.mask.size(), 2u);  // the mask follows the last palette
}

TEST(ChunkWalk, ChunksLongerThanTheBufferAreReadUpToIt) {
    // 4500 palette bytes: 4096 read (1365 entries), the rest skipped. The chunk after
    // it is still found and taken.
    Walked plte(File(kPalette8, {Plte(PaletteData(4500)), Gama(45455)}));
    ASSERT_EQ(plte.sectionResult, 0);
    EXPECT_EQ(plte.host.out.palette.size(), 1365u);
    EXPECT_EQ(plte.host.state()->gamma, 45455u);
    EXPECT_LE(LargestRead(plte.host.file), 4096);

    // The mask is as long as the palette, so 5000 bytes of tRNS still send five entries. The gAMA
    // value shows that the unread rest was skipped by the right amount.
    Walked trns(File(kPalette8, {Plte(PaletteData(15)), Trns(Bytes(5000, 0)), Gama(45455)}));
    ASSERT_EQ(trns.sectionResult, 0);
    EXPECT_EQ(trns.host.out.mask.size(), 5u);
    EXPECT_EQ(trns.host.state()->gamma, 45455u);
    EXPECT_LE(LargestRead(trns.host.file), 4096);
}

TEST(ChunkWalk, DataReadThatComesUpShortUsesWhatWasDelivered) {
    // Reads after the open: 1 the PLTE header, 2 its data.
    const Bytes file = File(kPalette8, {Plte(PaletteData(15)), Gama(100000)});
    // The fault has to be set between open and section, and its number is counted from the reads
    // the open has already made.
    FakeHost host(file);
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    const uint32_t reads = host.file.reads();
    // Seven bytes hold two whole entries; the seventh byte is dropped.
    host.file.SetReadFault(reads + 2, pngtest::ReadFault::Short(7));
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(host.out.palette.size(), 2u);
    EXPECT_EQ(host.state()->gamma, 100000u);  // the walk stayed aligned
    // Each chunk takes 12 bytes besides its data, so the sum is 33 + 27 + 16 = 76. To get there
    // the skip has to cover the 8 undelivered palette bytes as well as the 4 CRC bytes.
    EXPECT_EQ(host.state()->idatPos, kChunkAfterIhdr + 12 + 15 + 12 + 4);
}

// A failed read of chunk data counts as no data: the palette is begun with no entries, the whole
// chunk is skipped and the walk goes on. A failed header read or skip ends the section instead, as
// the ChunkWalkFailure tests show.
TEST(ChunkWalk, FailedDataReadIsNotReported) {
    const Bytes file = File(kPalette8, {Plte(PaletteData(15)), Gama(100000)});
    FakeHost host(file);
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    host.file.SetReadFault(host.file.reads() + 2, pngtest::ReadFault::Fail(-3));
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(host.out.palette.size(), 0u);
    EXPECT_EQ(host.out.Count(OUT_PALETTE_BEGIN), 1u);
    EXPECT_EQ(host.state()->gamma, 100000u);
}

// Taken at its word, a count of 3000 would give 1000 entries from stale buffer bytes and leave a
// negative remainder for the skip. Held to the 15 bytes asked for, it gives five entries and the
// next header is found.
TEST(ChunkWalk, CountReportedAboveTheCountAskedIsTheCountAsked) {
    const Bytes file = File(kPalette8, {Plte(PaletteData(15)), Gama(100000)});
    FakeHost host(file);
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    host.file.SetReadFault(host.file.reads() + 2, pngtest::ReadFault::OverReport(3000));
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(host.out.palette.size(), 5u);
    EXPECT_EQ(host.state()->paletteCount, 5u);
    EXPECT_EQ(host.state()->gamma, 100000u);
}

// Flags and transColor are the complete words expected in the descriptor, so a stray extra flag
// fails the case too.
struct TrnsCase {
    const char *name;
    IhdrFields ihdr;
    Bytes data;
    uint32_t flags;
    uint32_t transColor;
};

class Transparency : public ::testing::TestWithParam<TrnsCase> {};

TEST_P(Transparency, SetsFlagsAndColour) {
    const TrnsCase &c = GetParam();
    Walked w(File(c.ihdr, {Trns(c.data)}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.words()[IMAGE_WORD_FLAGS], c.flags);
    EXPECT_EQ(w.words()[IMAGE_WORD_TRANS_COLOR], c.transColor);
}

// A grey sample is read big-endian: 0x01, 0x02 gives 258. RGB uses the low byte of each 16-bit
// sample and puts red lowest, so 0x11, 0x22, 0x33 becomes 0x332211. A palette image gets flag 4
// even with no PLTE before it, and images with an alpha channel keep both words as they were.
INSTANTIATE_TEST_SUITE_P(
    ByColourType, Transparency,
    ::testing::Values(
        TrnsCase{"Grey", kGrey8, {0x01, 0x02}, 8, 258},
        TrnsCase{"Grey16FullSample", {4, 2, 16, 0}, {0xFF, 0xFE}, 8, 0xFFFE},
        TrnsCase{"Rgb", kRgb8, {0x00, 0x11, 0x00, 0x22, 0x00, 0x33}, 8, 0x332211},
        TrnsCase{
            "RgbLowBytesOnly", {4, 2, 16, 2}, {0xA1, 0x11, 0xA2, 0x22, 0xA3, 0x33}, 8, 0x332211},
        TrnsCase{"PaletteWithoutPlte", kPalette8, {0, 0}, 4, 0},
        TrnsCase{"GreyAlphaKeepsItsFlags", {4, 2, 8, 4}, {0, 1}, 0x1020, 0},
        TrnsCase{"RgbAlphaKeepsItsFlags", {4, 2, 8, 6}, {0, 1, 0, 2, 0, 3}, 0x1001, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Transparency, TrnsOfAnImageWithAlphaReadsNothing) {
    Walked w(File({4, 2, 8, 6}, {Trns({0, 1, 0, 2, 0, 3}), Gama(100000)}));
    ASSERT_EQ(w.sectionResult, 0);
    int dataReads = 0;
    for (const StreamCall &call : w.host.file.calls()) {
        // Reads of 8 bytes are chunk headers, and the position test leaves out the reads of the
        // open. What remains are reads of chunk data.
        if (call.kind == StreamCall::kRead && call.arg1 != 8 && call.positionBefore > 33) {
            ++dataReads;
        }
    }
    EXPECT_EQ(dataReads, 1);  // the gAMA data only
    EXPECT_EQ(w.host.out.Count(OUT_MASK_BEGIN), 0u);
}

// Only a tRNS byte of 0 marks an entry, with -1 in all three components. Bytes 1 and 254 count as
// opaque, so partial transparency is not passed on.
TEST(Transparency, PaletteMaskMarksOnlyFullyTransparentEntries) {
    struct Case {
        Bytes trns;
        std::vector<int32_t> expected;  // per entry of a 5-entry palette
    };
    const Case cases[] = {
        {{0, 255, 0}, {-1, 0, -1, 0, 0}},                // entries beyond the data are opaque
        {{0, 1, 254, 255, 0, 0, 0}, {-1, 0, 0, 0, -1}},  // data beyond the palette unused
        {{}, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Walked w(File(kPalette8, {Plte(PaletteData(15)), Trns(c.trns)}));
        ASSERT_EQ(w.sectionResult, 0);
        // The mask has five entries in every case, whether tRNS is empty, shorter or longer than
        // the palette.
        ASSERT_EQ(w.host.out.mask.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            const int32_t v = c.expected[i];
            EXPECT_EQ(w.host.out.mask[i], (std::array<int32_t, 3>{v, v, v})) << i;
        }
        EXPECT_EQ(w.words()[IMAGE_WORD_FLAGS], 4u);
    }
}

// The palette count is still 0 when tRNS is taken, so the mask is begun (110) and ended (112) with
// nothing between. The PLTE that follows does not send the mask again.
TEST(Transparency, TrnsBeforePlteSendsAnEmptyMask) {
    Walked w(File(kPalette8, {Trns({0, 0, 0}), Plte(PaletteData(9))}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.out.Ids(), (std::vector<int>{18, 110, 112, 27, 28, 28, 28, 29, 26}));
}

TEST(Transparency, ShortGreyTrnsReadsBeyondItsDataAndStaysAligned) {
    // A 1-byte tRNS of a grey image: the 2-byte read takes the first CRC byte, the
    // chunk's remaining count is -1, and the skip of 3 bytes lands on the next chunk.
    const Bytes file = File(kGrey8, {Trns({0x05}), Gama(45455)});
    FakeHost host(file);
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    StreamState *state = host.state();
    // The two steps are called by hand so that chunkLen can be seen between taking the data and
    // skipping the rest.
    ASSERT_EQ(pngfilter::ReadChunkHeader(state), 0);
    pngfilter::TakeTransparency(state);
    EXPECT_EQ(state->chunkLen, -1);
    // The data byte is the high half of the sample and the top byte of the big-endian CRC is the
    // low half.
    EXPECT_EQ(state->image.words[IMAGE_WORD_TRANS_COLOR],
              0x05u * 256 + (pngtest::ChunkCrc("tRNS", {0x05}) >> 24));

    // The complete walk over the same file shows that the skip of -1 + 4 = 3 bytes ends exactly at
    // the gAMA header.
    Walked w(file);
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.state()->gamma, 45455u);
}

// The row numbers are the k expected for the value; -1 stands for a null pointer in the state.
struct GammaCase {
    uint32_t value;
    int row16;   // -1: no row
    int row256;  // -1: no row
};

class GammaChunk : public ::testing::TestWithParam<GammaCase> {};

TEST_P(GammaChunk, SelectsTheRowsForItsValue) {
    const GammaCase c = GetParam();
    Walked w(File(kGrey8, {Gama(c.value)}));
    ASSERT_EQ(w.sectionResult, 0);
    const StreamState *s = w.host.state();
    EXPECT_EQ(s->gamma, c.value);
    EXPECT_EQ(s->gamaPos, kChunkAfterIhdr);
    EXPECT_EQ(s->gamma16, c.row16 < 0 ? nullptr : pngfilter::kGamma16[c.row16]);
    // The 256-level table has no row for k = 0, so row k is stored at index k - 1. The 16-level
    // table does have that row and is indexed by k itself.
    EXPECT_EQ(s->gamma256, c.row256 < 0 ? nullptr : pngfilter::kGamma256[c.row256 - 1]);
}

// The cases fit k = (value + 5000) / 10000, rounded down: 45455 gives 5, 4999 gives 0, 404999
// gives 40 and 405000 gives 41, which has no row. In 32 bits 0xFFFFFFFF + 5000 would wrap to 4999
// and wrongly select row 0.
INSTANTIATE_TEST_SUITE_P(
    Values, GammaChunk,
    ::testing::Values(GammaCase{45455, 5, 5}, GammaCase{100000, 10, 10}, GammaCase{120000, 12, 12},
                      GammaCase{5000, 1, 1}, GammaCase{404999, 40, 40},
                      // k = 0: the all-zero 16-level row, no 256-level row
                      GammaCase{4999, 0, -1}, GammaCase{0, 0, -1},
                      // k above 40, and sums that would turn negative in 32 bits
                      GammaCase{405000, -1, -1}, GammaCase{2147478648u, -1, -1},
                      GammaCase{0xFFFFFFFFu, -1, -1}));

// Row 5 darkens the middle levels: 128 of 255 becomes 49 and 8 of 15 becomes 3, while full white
// stays 255.
TEST(GammaChunk, WorkedValuesOfTheSelectedRows) {
    Walked w(File(kGrey8, {Gama(45455)}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.state()->gamma256[128], 49);
    EXPECT_EQ(w.host.state()->gamma256[255], 255);
    EXPECT_EQ(w.host.state()->gamma16[8], 3);
}

TEST(GammaChunk, LaterChunkReplacesAllFourFields) {
    Walked w(File(kGrey8, {Gama(45455), ChunkBytes("tEXt", Bytes(5, 'x')), Gama(100000)}));
    ASSERT_EQ(w.sectionResult, 0);
    const StreamState *s = w.host.state();
    EXPECT_EQ(s->gamma, 100000u);
    // The first gAMA takes 16 bytes and the tEXt 17, so the second gAMA header is at 66.
    EXPECT_EQ(s->gamaPos, kChunkAfterIhdr + 16 + 17);
    EXPECT_EQ(s->gamma16, pngfilter::kGamma16[10]);
    EXPECT_EQ(s->gamma256, pngfilter::kGamma256[9]);
}

TEST(GammaChunk, WrongCrcIsUsedAllTheSame) {
    // The CRC bytes are passed over by the skip without being compared, so a damaged chunk still
    // sets the gamma.
    Walked w(File(kGrey8, {ChunkBytes("gAMA", Be32(45455), ChunkOptions{{}, 0xDEADBEEF, false})}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.host.state()->gamma, 45455u);
}

// The unit decides whether x and y are converted: 0 takes them as they are, 1 and also the
// undefined 2 convert from pixels per metre.
struct PhysCase {
    uint32_t x, y;
    uint8_t unit;
    uint32_t xDpi, yDpi;
};

class Resolution : public ::testing::TestWithParam<PhysCase> {};

TEST_P(Resolution, ConvertsPixelsPerMetreToDotsPerInch) {
    const PhysCase c = GetParam();
    Walked w(File(kGrey8, {Phys(c.x, c.y, c.unit)}));
    ASSERT_EQ(w.sectionResult, 0);
    EXPECT_EQ(w.words()[IMAGE_WORD_X_DPI], c.xDpi);
    EXPECT_EQ(w.words()[IMAGE_WORD_Y_DPI], c.yDpi);
}

// The conversion is x * 254 / 10000, rounded down: 2835 gives 72.009 and so 72, and 11811 gives
// 299.9994 and so 299, not 300. The product needs 64 bits for large values.
INSTANTIATE_TEST_SUITE_P(
    Values, Resolution,
    ::testing::Values(PhysCase{2835, 2835, 1, 72, 72}, PhysCase{3780, 11811, 1, 96, 299},
                      PhysCase{1, 2, 0, 1, 2}, PhysCase{3780, 3780, 2, 96, 96},
                      PhysCase{0, 0, 1, 0, 0},
                      // x 254 beyond 32 bits: 4294967295 x 254 / 10000 = 109092169.29...
                      PhysCase{0xFFFFFFFFu, 20000000, 1, 109092169, 508000},
                      PhysCase{0xFFFFFFFFu, 0x80000000u, 0, 0xFFFFFFFFu, 0x80000000u}));

// The announced depth is that of the output, not of the file: 2-bit samples become 4 and 16-bit
// grey becomes 8, while 1 and 4 stay as they are.
TEST(ChunkWalk, TwoBitImagesAreAnnouncedWithFourBitSamples) {
    struct Case {
        IhdrFields ihdr;
        uint32_t bitsPerPixel;
    };
    for (const Case &c : {Case{{4, 2, 2, 0}, 4}, Case{{4, 2, 2, 3}, 4}, Case{{4, 2, 4, 0}, 4},
                          Case{{4, 2, 1, 3}, 1}, Case{{4, 2, 16, 0}, 8}}) {
        Walked w(File(c.ihdr, {}));
        ASSERT_EQ(w.sectionResult, 0);
        EXPECT_EQ(w.words()[IMAGE_WORD_BITS_PER_PIXEL], c.bitsPerPixel);
    }
}

TEST(ChunkWalk, OtherChunksAreSkippedUnreadByOneSeekEach) {
    // The set covers known chunks that are not used, a second IHDR, an unknown type longer than
    // the buffer, a chunk without data and one with a wrong CRC.
    const Bytes skipped[] = {ChunkBytes("bKGD", {1, 2}),
                             ChunkBytes("cHRM", Bytes(32, 9)),
                             ChunkBytes("IHDR", pngtest::IhdrData({})),
                             ChunkBytes("prVt", Bytes(5000, 1)),
                             ChunkBytes("zERO", {}),
                             ChunkBytes("sBIT", {8}, ChunkOptions{{}, 0, false})};
    PngBuilder png;
    png.Ihdr(kGrey8);
    for (const Bytes &chunk : skipped) png.Raw(chunk);
    const Bytes file = png.Idat(pngtest::Compress({})).Iend().Build();
    FakeHost host(file);
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    // Drops the calls made by the open, so that index 0 is the first header read of the walk.
    host.file.ResetCounts();
    ASSERT_EQ(host.Section(), 0);
    // Header read and skip per chunk, then the IDAT header and its position.
    uint64_t position = kChunkAfterIhdr;
    const std::vector<StreamCall> &calls = host.file.calls();
    size_t at = 0;
    for (const Bytes &chunk : skipped) {
        ASSERT_LT(at + 1, calls.size());
        EXPECT_EQ(calls[at].kind, StreamCall::kRead);
        EXPECT_EQ(calls[at].positionBefore, position);
        EXPECT_EQ(calls[at + 1].kind, StreamCall::kSeek);
        EXPECT_EQ(calls[at + 1].arg1, 1);
        // The seek is relative to the current position, just behind the 8 header bytes, and covers
        // data and CRC together. For the empty zERO chunk that is 12 - 8 = 4.
        EXPECT_EQ(calls[at + 1].arg2, static_cast<int32_t>(chunk.size() - 8));
        position += chunk.size();
        at += 2;
    }
    EXPECT_EQ(calls[at].kind, StreamCall::kRead);
    EXPECT_EQ(calls[at].positionBefore, position);
    EXPECT_EQ(host.state()->idatPos, position);
    EXPECT_EQ(host.out.Ids(), (std::vector<int>{OUT_SECTION_KIND, OUT_IMAGE_HEADER}));
}

TEST(ChunkWalk, FileWithoutImageDataEndsTheWalkNormally) {
    // Three ways to run out of chunks: an IEND, the end of the file right after a chunk, and an
    // end three bytes into a header. All three count as a normal end, unlike a read that reports
    // an error.
    const Bytes atIend = File(kGrey8, {Gama(45455)}, false);
    const Bytes atEndOfFile = PngBuilder().Ihdr(kGrey8).Raw(Gama(45455)).Build();
    const Bytes inAHeader = pngtest::Concat({atEndOfFile, {0, 0, 0}});
    for (const Bytes &file : {atIend, atEndOfFile, inAHeader}) {
        Walked w(file);
        EXPECT_EQ(w.sectionResult, 0);
        EXPECT_EQ(w.host.out.Count(OUT_IMAGE_HEADER), 1u);
        EXPECT_TRUE(w.host.file.requests().empty());
        EXPECT_EQ(w.host.state()->idatPos, 0u);
        EXPECT_EQ(w.host.state()->decodedStream, nullptr);
        // The row memory is allocated even though there is nothing to decode, so a non-zero rowBuf
        // does not mean that image data was found.
        EXPECT_NE(w.host.state()->rowBuf, 0u);
        EXPECT_EQ(w.host.state()->gamma, 45455u);
        // Read calls find no image data.
        w.host.out.Clear();
        w.host.Read();
        EXPECT_EQ(w.host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
        EXPECT_EQ(w.host.state()->readCalls, 0u);
    }
}

// A failure of the walk: -2, what came before it is kept, no image header, and
// read calls are refused.
void ExpectWalkFailure(FakeHost &host, int16_t result) {
    EXPECT_EQ(result, PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(host.out.Count(OUT_IMAGE_HEADER), 0u);
    EXPECT_EQ(host.state()->idatPos, 0u);
    EXPECT_TRUE(host.file.requests().empty());
    EXPECT_EQ(host.state()->rowBuf, 0u);
    // This wipes what the host has recorded, so a caller has to check the palette or other output
    // before calling this helper.
    host.out.Clear();
    host.Read();
    EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
    EXPECT_TRUE(host.out.rows.empty());
}

TEST(ChunkWalkFailure, HeaderReadOrSkipThatFailsGivesMinus2) {
    // After the open: read 1 PLTE header, 2 PLTE data, 3 gAMA header, 4 gAMA data,
    // 5 IDAT header; seek 1 skips PLTE, seek 2 skips gAMA.
    const Bytes file = File(kPalette8, {Plte(PaletteData(6)), Gama(45455)});
    // A 0 in failRead or failSeek means no fault of that kind. Reads 2 and 4 are not among the
    // cases, because a failed data read does not fail the section.
    struct Case {
        const char *name;
        uint32_t failRead;
        uint32_t failSeek;
        // Output sent before the failure stays sent: the palette goes out before its chunk is
        // skipped, so even a failing first skip leaves two entries.
        size_t paletteEntries;
    };
    for (const Case &c :
         {Case{"FirstHeader", 1, 0, 0}, Case{"SecondHeader", 3, 0, 2}, Case{"IdatHeader", 5, 0, 2},
          Case{"FirstSkip", 0, 1, 2}, Case{"SecondSkip", 0, 2, 2}}) {
        FakeHost host(file);
        ASSERT_EQ(host.Open(), 0);
        if (c.failRead != 0) host.file.FailRead(host.file.reads() + c.failRead, -3);
        if (c.failSeek != 0) host.file.FailSeek(host.file.seeks() + c.failSeek, -3);
        SCOPED_TRACE(c.name);
        const int16_t result = host.Section();
        EXPECT_EQ(host.out.palette.size(), c.paletteEntries);
        ExpectWalkFailure(host, result);
    }
}

TEST(ChunkWalkFailure, LengthAbove2GiBIsAFailedHeaderRead) {
    // 0x80000000 is the smallest length that no longer fits a signed 32-bit count.
    const Bytes file =
        File(kGrey8, {ChunkBytes("tEXt", Bytes(4, 'x'), ChunkOptions{0x80000000u, {}, false})});
    FakeHost host(file);
    ASSERT_EQ(host.Open(), 0);
    ExpectWalkFailure(host, host.Section());
}

TEST(ChunkWalkFailure, ChunkThatOneSignedSeekCannotPassGivesMinus2) {
    // The skip is length + 4 for the CRC. 0x7FFFFFFC is the first length for which that sum
    // reaches 0x80000000, and 0x7FFFFFFF is the largest length a header may carry.
    for (uint32_t length : {0x7FFFFFFCu, 0x7FFFFFFFu}) {
        const Bytes file =
            File(kGrey8, {ChunkBytes("tEXt", {}, ChunkOptions{length, {}, true})}, false);
        FakeHost host(file);
        ASSERT_EQ(host.Open(), 0);
        ExpectWalkFailure(host, host.Section());
        for (const StreamCall &call : host.file.calls()) {
            if (call.kind == StreamCall::kSeek) {
                // A sum that wrapped would show up here as a negative offset, which would move the
                // stream backwards and could make the walk loop.
                EXPECT_GE(call.arg2, 0) << length;
            }
        }
    }
}

TEST(ChunkWalk, LargeChunkWithinSignedPositionsIsPassedOver) {
    // A chunk of 0x7FFFFF00 data bytes; IEND behind it, below 2^31 - 1.
    const uint32_t length = 0x7FFFFF00u;
    FakeHost host(File(kGrey8, {ChunkBytes("tEXt", {}, ChunkOptions{length, {}, true})}, false));
    // IEND is placed at 33 + 8 + 0x7FFFFF00 + 4 = 0x7FFFFF2D, which a signed 32-bit position can
    // still hold.
    host.file.PlaceAt(kChunkAfterIhdr + 8 + uint64_t{length} + 4, ChunkBytes("IEND", {}));
    ASSERT_EQ(host.Open(), 0);
    EXPECT_EQ(host.Section(), 0);
    EXPECT_EQ(host.out.Count(OUT_IMAGE_HEADER), 1u);
}

TEST(ChunkWalkFailure, ChunkHeaderBeyond2GiBGivesMinus2) {
    // The skip itself fits one signed seek, but the next header lies at 0x8000001D.
    const uint32_t length = 0x7FFFFFF0u;
    const uint64_t next = kChunkAfterIhdr + 8 + uint64_t{length} + 4;
    ASSERT_GT(next, 0x7FFFFFFFu);
    // One chunk of each kind the walk treats differently: one that ends it, one that starts the
    // image data and one whose data is taken. None of them may be accepted at that position.
    for (const Bytes &chunk :
         {ChunkBytes("IEND", {}), ChunkBytes("IDAT", pngtest::Compress({})), Gama(45455)}) {
        FakeHost host(
            File(kGrey8, {ChunkBytes("tEXt", {}, ChunkOptions{length, {}, true})}, false));
        host.file.PlaceAt(next, chunk);
        ASSERT_EQ(host.Open(), 0);
        const int16_t result = host.Section();
        EXPECT_EQ(result, PNGFILTER_RESULT_UNREADABLE);
        EXPECT_EQ(host.state()->gamma, 0u);
        EXPECT_TRUE(host.file.requests().empty());
    }
}

// The IDAT data would start at 41 and end at 41 + 0x7FFFFFF0 = 0x80000019, past the largest signed
// position. The section refuses it before making any request to the host.
TEST(ChunkWalkFailure, FirstIdatWhoseDataReachesBeyond2GiBGivesMinus2) {
    FakeHost host(
        File(kGrey8, {ChunkBytes("IDAT", {}, ChunkOptions{0x7FFFFFF0u, {}, true})}, false));
    ASSERT_EQ(host.Open(), 0);
    EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
    EXPECT_TRUE(host.file.requests().empty());
}

TEST(SectionOrder, WithoutASuccessfulOpenIsRefusedWithoutReading) {
    FakeHost host(File(kGrey8, {}));
    EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
    EXPECT_EQ(host.file.reads(), 0u);
    EXPECT_TRUE(host.out.calls.empty());
    // A null second argument gets the same result as a state that was not opened.
    EXPECT_EQ(VwStreamSection(host.file.stream(), nullptr), PNGFILTER_RESULT_UNREADABLE);
}

TEST(SectionOrder, SecondSectionIsRefusedWithoutReading) {
    // Run with and without image data, because the refusal must not depend on the first section
    // having found an IDAT. The request count stays what the first section left.
    for (bool idat : {true, false}) {
        FakeHost host(File(kGrey8, {}, idat));
        ASSERT_EQ(host.Open(), 0);
        ASSERT_EQ(host.Section(), 0);
        const uint32_t reads = host.file.reads();
        const size_t calls = host.out.calls.size();
        EXPECT_EQ(host.Section(), PNGFILTER_RESULT_UNREADABLE);
        EXPECT_EQ(host.file.reads(), reads);
        EXPECT_EQ(host.out.calls.size(), calls);
        EXPECT_EQ(host.file.requests().size(), idat ? 1u : 0u);
    }
}

struct HugeImage {
    const char *name;
    IhdrFields ihdr;
    int16_t result;
};

class ImageSize : public ::testing::TestWithParam<HugeImage> {};

TEST_P(ImageSize, ImagesBeyond32BitPositionsAreRefusedAfterTheHeader) {
    const HugeImage &c = GetParam();
    // Taken before the host exists; the 1 added is the block the host's instance will hold.
    const uint64_t instanceOnly = pngfilter::LiveBlockCount() + 1;
    {
        FakeHost host(File(c.ihdr, {}));
        host.file.ServeRawOnRequest({});
        ASSERT_EQ(host.Open(), 0);
        EXPECT_EQ(host.Section(), c.result);
        // The size check comes after the image header is sent, so even a refused image has been
        // announced. That differs from a failed walk, which sends no header.
        EXPECT_EQ(host.out.Count(OUT_IMAGE_HEADER), 1u);
        if (c.result != 0) {
            const StreamState *s = host.state();
            EXPECT_EQ(s->rowBuf, 0u);
            EXPECT_EQ(s->prevRow, 0u);
            // One buffer for each of the seven Adam7 passes.
            for (int i = 0; i < 7; ++i) EXPECT_EQ(s->passBuf[i], 0u);
            EXPECT_EQ(pngfilter::LiveBlockCount(), instanceOnly + 1);  // the chunk buffer
            host.out.Clear();
            host.Read();
            EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
            EXPECT_TRUE(host.out.rows.empty());
        }
        host.Close();
        EXPECT_EQ(pngfilter::LiveBlockCount(), instanceOnly);
    }
}

// Each row of each pass adds one filter byte. For 65535 rows the passes have 3 x 8192, 2 x 16384,
// 32768 and 32767 rows, 122879 in all. The limit is inclusive: a stream of exactly 2^32 - 1 bytes
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageSize,
    ::testing::Values(
        // width x bits per pixel: 2^26 x 64 = 2^32, and 0x5555556 x 48 > 2^32
        HugeImage{"RowBitsReach2To32", {0x04000000, 1, 16, 6}, -6},
        HugeImage{"RowBitsBeyond2To32", {0x05555556, 1, 16, 2}, -6},
        // (65536 + 1) x 65536 bytes > 2^32 - 1
        HugeImage{"DecodedStreamBeyond4GiB", {65536, 65536, 8, 0}, -6},
        // (65536 + 1) x 65535 = 2^32 - 1 exactly
        HugeImage{"DecodedStreamOfExactly4GiBLess1", {65536, 65535, 8, 0}, 0},
        // Adam7 of 65536 x 65535: 65536 x 65535 samples + 122879 filter bytes > 2^32 - 1
        HugeImage{"InterlacedBeyond4GiB", {65536, 65535, 8, 0, 0, 0, 1}, -6},
        // Adam7 of 65536 x 65534: 65536 x 65534 + 122877 = 4294959101 bytes
        HugeImage{"InterlacedWithin4GiB", {65536, 65534, 8, 0, 0, 0, 1}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Fails the nth allocation of the section for n = 1, 2, 3 and so on, until n is larger than the
// number of allocations made. That last round has to succeed, and each earlier one has to give -6.
// The images differ in the row blocks they need.
TEST(SectionMemory, RowBlocksThatCannotBeHadGiveMinus6AndLeakNothing) {
    struct Case {
        const char *name;
        IhdrFields ihdr;
    };
    for (const Case &c : {Case{"Grey8", {7, 3, 8, 0}}, Case{"Grey2", {7, 3, 2, 0}},
                          Case{"Interlaced", {9, 9, 8, 2, 0, 0, 1}},
                          Case{"InterlacedTiny", {1, 1, 8, 0, 0, 0, 1}}}) {
        SCOPED_TRACE(c.name);
        const uint64_t instanceOnly = pngfilter::LiveBlockCount() + 1;
        uint64_t allocationsOfASection = 0;
        for (uint64_t n = 1; n < 40; ++n) {
            FakeHost host(File(c.ihdr, {}));
            ASSERT_EQ(host.Open(), 0);
            int16_t result;
            {
                // Armed after the open, so the instance's own allocation is not hit. The inner
                // scope ends the failure before Close runs.
                pngtest::AllocationFailure failure(n);
                result = host.Section();
                allocationsOfASection = pngfilter::AllocationsMade();
            }
            host.Close();
            // Whatever the section got before the failing allocation has to be gone after Close,
            // which leaves the instance block alone.
            EXPECT_EQ(pngfilter::LiveBlockCount(), instanceOnly) << n;
            if (n > allocationsOfASection) {
                EXPECT_EQ(result, 0) << n;
                break;
            }
            EXPECT_EQ(result, PNGFILTER_RESULT_NO_MEMORY) << n;
        }
        // Without this a section that allocated nothing would pass after a single round, with no
        // failure tried.
        EXPECT_GE(allocationsOfASection, 2u);
    }
}

}  // namespace
