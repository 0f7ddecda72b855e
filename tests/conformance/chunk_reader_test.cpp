// The chunk reader is the reference for headers, palettes and masks; these cases
// check it against values worked out by hand.
#include "conformance/chunk_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngconformance {
namespace {

using pngtest::Be32;
using pngtest::Bytes;
using pngtest::Concat;
using pngtest::IhdrFields;
using pngtest::PngBuilder;

// Fills in only the fields the cases vary and leaves the others at the defaults of IhdrFields;
// With sets those afterwards.
IhdrFields Ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colorType = 0) {
    IhdrFields fields;
    fields.width = width;
    fields.height = height;
    fields.bitDepth = depth;
    fields.colorType = colorType;
    return fields;
}

// Takes the fields by value, so the caller's own copy stays as it was and the call can wrap Ihdr
// directly: With(Ihdr(1, 1), 1, 0, 0) is a 1 by 1 grey image whose only oddity is compression 1.
IhdrFields With(IhdrFields fields, uint8_t compression, uint8_t filterMethod, uint8_t interlace) {
    fields.compression = compression;
    fields.filterMethod = filterMethod;
    fields.interlace = interlace;
    return fields;
}

// Sets the length a chunk declares apart from the data it carries, so that a chunk can claim far
// more bytes than the file holds.
pngtest::ChunkOptions Length(uint32_t length) {
    pngtest::ChunkOptions options;
    options.length = length;
    return options;
}

// Puts the given chunks between IHDR and IDAT in the order listed, which is the stretch the walk
// covers. With imageData false the walk meets IEND instead of IDAT.
Bytes WithChunks(const IhdrFields &ihdr, const std::vector<std::pair<std::string, Bytes>> &chunks,
                 bool imageData = true) {
    PngBuilder png;
    png.Ihdr(ihdr);
    for (const auto &[type, data] : chunks) png.Chunk(type, data);
    // The walk stops at the IDAT header, so the data need not fit the image: a height of 3 gives 6
    // zero bytes before compression, whatever the width, depth or colour type.
    if (imageData) png.Idat(pngtest::Compress(Bytes(ihdr.height * 2, 0)));
    png.Iend();
    return png.Build();
}

TEST(ChunkReader, PngSuiteFilesThatAreNotPlainImages) {
    struct Case {
        const char *file;
        const char *outcome;
    };
    // Worked out from each file's first bytes and chunk list.
    const Case cases[] = {
        {"xc1n0g08.png", "-1 at open"},  // colour type 1
        {"xc9n2c08.png", "-1 at open"},  // colour type 9
        {"xd0n2c08.png", "-1 at open"},  // bit depth 0
        {"xd3n2c08.png", "-1 at open"},  // bit depth 3
        {"xd9n2c08.png", "-1 at open"},  // bit depth 99
        {"xcrn0g04.png", "rows"},        // LF bytes turned into CR: IHDR still at 8, length 13
        {"xlfn0g04.png", "-2 at open"},  // CR bytes turned into LF: IHDR length 10
        {"xdtn0g01.png", "no image data: read calls refused"},
        {"xhdn0g08.png", "rows"},  // wrong IHDR CRC
        {"xcsn0g01.png", "rows"},  // wrong IDAT CRC
        {"xs1n0g01.png", "rows"},  // wrong signature bytes
        {"xs2n0g01.png", "rows"},
        {"xs4n0g01.png", "rows"},
        {"xs7n0g01.png", "rows"},
    };
    for (const Case &c : cases) {
        Bytes file = pngtest::reference::ReadFileBytes(pngtest::reference::PngSuitePath(c.file));
        // An empty result would otherwise be walked as a very short file and show up as a
        // misleading outcome. ASSERT leaves the whole test here, so the cases after it are not
        // run.
        ASSERT_FALSE(file.empty()) << c.file;
        ChunkWalk walk = WalkChunks(file);
        // Checked before the outcome, because an expected text means little when the walk says the
        // rules do not settle the result.
        EXPECT_TRUE(walk.predictable) << c.file << ": " << walk.why;
        EXPECT_EQ(OutcomeText(walk), c.outcome) << c.file;
    }
}

TEST(ChunkReader, OpenResults) {
    struct Case {
        const char *label;
        Bytes file;
        int16_t open;
    };
    Bytes good = WithChunks(Ihdr(3, 2), {});
    // Fifteen bytes hold the 8 signature bytes, the 4 length bytes and three of the four letters
    // of the type, so the first chunk header is one byte short of complete.
    Bytes shortHeader(good.begin(), good.begin() + 15);
    // The hand-made first chunks are filled with ones, which read as fields would mean colour type
    // 1 and give -1. Their -2 therefore shows that type and length are checked before any field.
    // Compression has its own result, -7, while odd filter and interlace methods still open with
    // 0.
    const Case cases[] = {
        {"valid", good, 0},
        {"shorter than 16 bytes", shortHeader, -2},
        {"IHDR of 12 bytes", PngBuilder().Chunk("IHDR", Bytes(12, 1)).Build(), -2},
        {"IHDR of 14 bytes", PngBuilder().Chunk("IHDR", Bytes(14, 1)).Build(), -2},
        {"first chunk not IHDR", PngBuilder().Chunk("IHDX", Bytes(13, 1)).Build(), -2},
        {"compression 1", WithChunks(With(Ihdr(1, 1), 1, 0, 0), {}), -7},
        {"filter method 1", WithChunks(With(Ihdr(1, 1), 0, 1, 0), {}), 0},
        {"interlace 2", WithChunks(With(Ihdr(1, 1), 0, 0, 2), {}), 0},
        {"colour type 1", WithChunks(Ihdr(1, 1, 8, 1), {}), -1},
        {"colour type 5", WithChunks(Ihdr(1, 1, 8, 5), {}), -1},
        {"colour type 7", WithChunks(Ihdr(1, 1, 8, 7), {}), -1},
        {"grey of 3 bits", WithChunks(Ihdr(1, 1, 3, 0), {}), -1},
        {"RGB of 4 bits", WithChunks(Ihdr(1, 1, 4, 2), {}), -1},
        {"palette of 16 bits", WithChunks(Ihdr(1, 1, 16, 3), {}), -1},
        {"grey and alpha of 1 bit", WithChunks(Ihdr(1, 1, 1, 4), {}), -1},
    };
    for (const Case &c : cases) {
        ChunkWalk walk = WalkChunks(c.file);
        // Only the open result is compared, since the other members have no meaning once it is not
        // 0.
        EXPECT_EQ(walk.openResult, c.open) << c.label;
    }
}

TEST(ChunkReader, DescriptorWordsByColourTypeAndDepth) {
    struct Case {
        uint8_t depth, colorType;
        uint32_t kind, bitsPerPixel, flags;
    };
    // The bits per pixel are those of the rows sent, not of the file: 2-bit grey is announced as
    // 4, and 16-bit grey as 8. Grey of 1 bit is the one grey case with kind 4 instead of 2. Flags
    // are set only for colour types 4 and 6.
    const Case cases[] = {
        {1, 0, 4, 1, 0},       {2, 0, 2, 4, 0},        {4, 0, 2, 4, 0},
        {8, 0, 2, 8, 0},       {16, 0, 2, 8, 0},       {8, 2, 16, 24, 0},
        {16, 2, 16, 24, 0},    {1, 3, 8, 1, 0},        {2, 3, 8, 4, 0},
        {4, 3, 8, 4, 0},       {8, 3, 8, 8, 0},        {8, 4, 2, 8, 0x1020},
        {16, 4, 2, 8, 0x1020}, {8, 6, 16, 24, 0x1001}, {16, 6, 16, 24, 0x1001},
    };
    for (const Case &c : cases) {
        ChunkWalk walk = WalkChunks(WithChunks(Ihdr(7, 3, c.depth, c.colorType), {}));
        // The first word, 52, equals thirteen words of 4 bytes. Width 7 and height 3 differ so
        // that swapped words would show, and both resolution words are 72 because no pHYs chunk is
        // present.
        std::array<uint32_t, 13> want = {52, c.kind, 7,  3,       7, 1, c.bitsPerPixel,
                                         1,  72,     72, c.flags, 0, 0};
        EXPECT_EQ(walk.descriptor, want) << int(c.depth) << "-bit colour type " << int(c.colorType);
        EXPECT_TRUE(walk.imageData);
    }
}

TEST(ChunkReader, TakenChunks) {
    struct Case {
        const char *label;
        IhdrFields ihdr;
        std::vector<std::pair<std::string, Bytes>> chunks;
        uint32_t xDpi, yDpi, flags, transColor;
    };
    const IhdrFields grey = Ihdr(2, 2, 8, 0);
    const IhdrFields rgb = Ihdr(2, 2, 8, 2);
    const IhdrFields greyAlpha = Ihdr(2, 2, 8, 4);
    // Builds the nine pHYs bytes: two big-endian 32-bit counts, then the unit, where 1 means per
    // metre.
    auto phys = [](uint32_t x, uint32_t y, uint8_t unit) {
        return std::pair<std::string, Bytes>{"pHYs", Concat({Be32(x), Be32(y), {unit}})};
    };
    // A one-byte grey tRNS: the 2-byte read takes the first CRC byte too.
    uint8_t crcHigh = uint8_t(pngtest::ChunkCrc("tRNS", {0x07}) >> 24);
    // Per metre, the resolution is the count times 254 divided by 10000, rounded down: 11811 gives
    // 2999994, so 299 and not 300. Without a unit the counts pass through unchanged. A grey tRNS
    // is one big-endian number, 0x0102 = 258; an RGB one keeps the low byte of each sample with
    // red lowest, hence 0x332211. The pHYs after the one-byte tRNS shows that the walk moves on by
    // the chunk's length, not by the two bytes read.
    const Case cases[] = {
        {"2835 pixels per metre", rgb, {phys(2835, 2835, 1)}, 72, 72, 0, 0},
        {"3780 pixels per metre", rgb, {phys(3780, 3780, 1)}, 96, 96, 0, 0},
        {"11811 pixels per metre", rgb, {phys(11811, 11811, 1)}, 299, 299, 0, 0},
        {"pHYs without unit", rgb, {phys(1, 2, 0)}, 1, 2, 0, 0},
        {"grey tRNS", grey, {{"tRNS", {0x01, 0x02}}}, 72, 72, 8, 258},
        {"RGB tRNS", rgb, {{"tRNS", {0x00, 0x11, 0x00, 0x22, 0x00, 0x33}}}, 72, 72, 8, 0x332211},
        {"grey and alpha keep their flags", greyAlpha, {{"tRNS", {0, 1}}}, 72, 72, 0x1020, 0},
        {"a one-byte grey tRNS, then pHYs",
         grey,
         {{"tRNS", {0x07}}, phys(3780, 2835, 1)},
         96,
         72,
         8,
         0x0700u + crcHigh},
        {"unknown chunks passed over",
         rgb,
         {{"bKGD", Bytes(6, 9)}, {"prIv", Bytes(4097, 1)}, phys(2835, 3780, 1)},
         72,
         96,
         0,
         0},
    };
    for (const Case &c : cases) {
        ChunkWalk walk = WalkChunks(WithChunks(c.ihdr, c.chunks));
        EXPECT_TRUE(walk.predictable) << c.label;
        // Words 8 and 9 are the horizontal and vertical resolution, 10 the flags and 11 the
        // transparent colour.
        EXPECT_EQ(walk.descriptor[8], c.xDpi) << c.label;
        EXPECT_EQ(walk.descriptor[9], c.yDpi) << c.label;
        EXPECT_EQ(walk.descriptor[10], c.flags) << c.label;
        EXPECT_EQ(walk.descriptor[11], c.transColor) << c.label;
        EXPECT_TRUE(walk.imageData) << c.label;
    }
}

TEST(ChunkReader, PalettesAndMasks) {
    const IhdrFields palette = Ihdr(2, 2, 4, 3);
    Bytes fifteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes sixteen = fifteen;
    sixteen.push_back(16);
    struct Case {
        const char *label;
        std::vector<std::pair<std::string, Bytes>> chunks;
        std::vector<size_t> paletteSizes;
        std::vector<std::vector<bool>> masks;
    };
    // Entries are whole groups of three bytes, so the sixteenth byte is dropped. Only alpha 0
    // counts as transparent: 7 gives false, and entries beyond the tRNS data are opaque. A mask is
    // as long as the latest palette, so three alpha bytes after a 2-entry palette give two mask
    // entries, and a tRNS before any PLTE gives one empty mask.
    const Case cases[] = {
        {"15 bytes: 5 entries", {{"PLTE", fifteen}}, {5}, {}},
        {"16 bytes: 5 entries", {{"PLTE", sixteen}}, {5}, {}},
        {"3 alpha bytes for 5 entries",
         {{"PLTE", fifteen}, {"tRNS", {0, 7, 0}}},
         {5},
         {{true, false, true, false, false}}},
        {"tRNS before PLTE", {{"tRNS", {0, 0}}, {"PLTE", fifteen}}, {5}, {{}}},
        {"two palettes, the mask follows the second",
         {{"PLTE", sixteen}, {"PLTE", Bytes(6, 1)}, {"tRNS", {0, 0, 0}}},
         {5, 2},
         {{true, true}}},
    };
    for (const Case &c : cases) {
        ChunkWalk walk = WalkChunks(WithChunks(palette, c.chunks));
        std::vector<size_t> sizes;
        for (const auto &p : walk.palettes) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.paletteSizes) << c.label;
        EXPECT_EQ(walk.masks, c.masks) << c.label;
        // Flag 4 goes with the tRNS chunk, not with the number of mask entries: the empty mask of
        // "tRNS before PLTE" still expects it.
        EXPECT_EQ(walk.descriptor[10], c.masks.empty() ? 0u : 4u) << c.label;
    }
    ChunkWalk walk = WalkChunks(WithChunks(palette, {{"PLTE", fifteen}}));
    // Entry 1 comes from the second group of three bytes, which pins the byte order as red, green,
    // blue.
    EXPECT_EQ(walk.palettes[0][1], (PaletteEntry{4, 5, 6}));
}

TEST(ChunkReader, GammaAndTheEndOfTheWalk) {
    const IhdrFields grey = Ihdr(2, 2, 8, 0);
    // Both values are valid, so the result shows that a later gAMA chunk replaces an earlier one.
    ChunkWalk twice = WalkChunks(WithChunks(grey, {{"gAMA", Be32(45455)}, {"gAMA", Be32(100000)}}));
    EXPECT_EQ(twice.gamma, 100000u);
    ChunkWalk none = WalkChunks(WithChunks(grey, {}, false));
    EXPECT_FALSE(none.imageData);
    // Reaching IEND without image data is not a failure of the section call; only imageData tells
    // the two endings apart.
    EXPECT_EQ(none.sectionResult, 0);
    Bytes cut = PngBuilder().Ihdr(grey).Build();  // the file ends after IHDR: read as IEND
    EXPECT_EQ(OutcomeText(WalkChunks(cut)), "no image data: read calls refused");
    // The data of this chunk would start at offset 41 (8 signature bytes, 25 for IHDR, 8 for its
    // own header), so its end, 41 + 2147483647, no longer fits a signed 32-bit position.
    Bytes huge = PngBuilder().Ihdr(grey).Chunk("prIv", {}, Length(0x7FFFFFFF)).Build();
    EXPECT_EQ(WalkChunks(huge).sectionResult, -2);  // the skip passes the largest position
}

}  // namespace
}  // namespace pngconformance
