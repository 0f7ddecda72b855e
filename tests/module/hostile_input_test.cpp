// Files built to hurt: chunk lengths at and beyond 2^31, chunks longer than
// the chunk buffer, extreme gAMA and pHYs values, image sizes of 0, 1 and
// beyond what 32-bit positions reach, bit depths PNG does not allow, IHDR
// chunks of the wrong length, files cut short anywhere, empty and interrupted
// IDAT chunks, damaged compressed data, filter types above 4, and save points
// the host makes up.
//
// Whatever the file, a decode ends with results and statuses of the host
// interface, releases every block, and every row it delivers is the row the
// reference decoder expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_blocks.h"
#include "support/delivery_check.h"
#include "support/fake_host.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngtest {
namespace {

namespace ref = reference;

ref::RawImage Image(uint32_t width, uint32_t height, uint8_t depth, uint8_t type,
                    bool interlaced = false, uint32_t seed = 1) {
    return RandomImage({width, height, depth, type, interlaced}, seed);
}

// The results of the sequence are among the documented ones, nothing is left
// allocated, and the rows delivered are the first rows of the image, exactly.
// Returns the number of rows delivered.
size_t ExpectSound(const DecodeResult &r, const ref::RawImage &image) {
    EXPECT_TRUE(r.openResult == 0 || r.openResult == PNGFILTER_RESULT_UNSUPPORTED ||
                r.openResult == PNGFILTER_RESULT_UNREADABLE ||
                r.openResult == PNGFILTER_RESULT_NO_MEMORY ||
                r.openResult == PNGFILTER_RESULT_BAD_COMPRESSION)
        << r.openResult;
    EXPECT_TRUE(r.sectionResult == 0 || r.sectionResult == PNGFILTER_RESULT_UNREADABLE ||
                r.sectionResult == PNGFILTER_RESULT_NO_DECODED_STREAM ||
                r.sectionResult == PNGFILTER_RESULT_NO_MEMORY)
        << r.sectionResult;
    EXPECT_EQ(r.blocksLeft, 0u);
    EXPECT_TRUE(r.out.userValuesOk);
    EXPECT_FALSE(r.out.runaway);
    for (uint32_t status : r.out.breakStatuses) {
        EXPECT_TRUE(status == BREAK_STATUS_ROW || status == BREAK_STATUS_NO_ROW) << status;
    }
    EXPECT_LE(r.out.rows.size(), image.format.height);
    EXPECT_TRUE(RowsMatch(ref::ExpectedDelivery(image), image.format, r.out));
    return r.out.rows.size();
}

// The image as the host's decoded stream served it: damaged compressed data
// can inflate to other bytes than were compressed. Bytes the stream did not
// have read as zero; no row the filter delivers depends on them.
ref::RawImage ServedImage(const DecodeResult &r, const ref::RawImage &image) {
    const ref::Format &f = image.format;
    Bytes served = r.decoded;
    served.resize(std::max(served.size(), ref::EncodeImageData(image.rows, f).size()), 0);
    ref::RawImage result = image;
    result.rows = *ref::DecodeImageData(served, f);
    return result;
}

// A chunk whose length field says `length`, whatever its data.
ChunkOptions LengthField(uint32_t length) {
    ChunkOptions options;
    options.length = length;
    return options;
}

// A plain file of the image, with `before` chunks ahead of its image data.
std::vector<uint8_t> FileOf(const ref::RawImage &image,
                            const std::function<void(PngBuilder &)> &before = {},
                            const std::vector<size_t> &idat = {}) {
    const ref::Format &f = image.format;
    PngBuilder png;
    png.Ihdr({.width = f.width,
              .height = f.height,
              .bitDepth = f.bitDepth,
              .colorType = f.colorType,
              .interlace = uint8_t(f.interlaced ? 1 : 0)});
    if (image.gamma) png.Chunk("gAMA", Be32(*image.gamma));
    if (before) before(png);
    png.ImageData(ref::EncodeImageData(image.rows, f), 6, idat).Iend();
    return png.Build();
}

// --------------------------------------------------------------- lengths

struct LengthCase {
    const char *name;
    std::function<std::vector<uint8_t>(const ref::RawImage &)> file;
    int16_t open, section;
    bool allRows;  // otherwise none
};

std::vector<LengthCase> LengthCases() {
    auto ancillary = [](uint32_t length) {
        return [length](const ref::RawImage &image) {
            return FileOf(image, [length](PngBuilder &png) {
                png.Chunk("tEXt", {'k', 0, 'v'}, LengthField(length));
            });
        };
    };
    auto firstIdat = [](uint32_t length) {
        return [length](const ref::RawImage &image) {
            const Bytes data = Compress(ref::EncodeImageData(image.rows, image.format));
            return PngBuilder()
                .Ihdr({.width = image.format.width, .height = image.format.height})
                .Idat(data, LengthField(length))
                .Build();
        };
    };
    return {
        {"AncillaryOf2p31Minus1", ancillary(0x7FFFFFFF), 0, -2, false},
        {"AncillaryOf2p31", ancillary(0x80000000), 0, -2, false},
        {"AncillaryOf2p32Minus1", ancillary(0xFFFFFFFF), 0, -2, false},
        // The skip lands far behind the end of the file, which reads as IEND.
        {"AncillaryPastTheEnd", ancillary(0x7FFFFF00), 0, 0, false},
        // The chunk starts at 33; its data at 41. The next header must end
        // within 2^31 - 1: at 0x7FFFFFF7 it does, one byte later it cannot.
        {"NextHeaderEndingAt2p31Minus1", ancillary(0x7FFFFFFF - 8 - 45), 0, 0, false},
        {"NextHeaderEndingBeyond2p31Minus1", ancillary(0x7FFFFFFF - 8 - 44), 0, -2, false},
        {"IdatOf2p31", firstIdat(0x80000000), 0, -2, false},
        {"IdatEndingBeyond2GiB", firstIdat(0x7FFFFFF0), 0, -2, false},
        {"IdatPastTheEnd", firstIdat(0x7FFFFF00), 0, 0, true},
        {"IendOf2p31",
         [](const ref::RawImage &) {
             return PngBuilder()
                 .Ihdr({.width = 8, .height = 4})
                 .Chunk("IEND", {}, LengthField(0x80000000))
                 .Build();
         },
         0, -2, false},
        {"IhdrOf2p32Minus1",
         [](const ref::RawImage &) {
             return PngBuilder().Chunk("IHDR", IhdrData({}), LengthField(0xFFFFFFFF)).Build();
         },
         -2, 0, false},
    };
}

class ChunkLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ChunkLength, RefusedOrReadAsFarAsTheDataGoes) {
    const LengthCase &c = GetParam();
    const ref::RawImage image = Image(8, 4, 8, 0);
    const DecodeResult r = Decode(c.file(image), 3);
    EXPECT_EQ(r.openResult, c.open);
    if (c.open == 0) {
        EXPECT_EQ(r.sectionResult, c.section);
    }
    EXPECT_EQ(ExpectSound(r, image), c.allRows ? image.format.height : 0u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, ChunkLength, testing::ValuesIn(LengthCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A second IDAT chunk whose length is beyond PNG's limit ends the image data
// there: the rows the first chunk holds arrive, then status 2.
TEST(HostileImageData, SecondIdatOf2p31EndsTheData) {
    const ref::RawImage image = Image(16, 16, 8, 0);
    const Bytes data = Compress(ref::EncodeImageData(image.rows, image.format), 0);
    const size_t first = data.size() / 2;
    const std::vector<uint8_t> png =
        PngBuilder()
            .Ihdr({.width = 16, .height = 16})
            .Idat(Bytes(data.begin(), data.begin() + first))
            .Idat(Bytes(data.begin() + first, data.end()), LengthField(0x80000000))
            .Build();
    const DecodeResult r = Decode(png, 0);
    ASSERT_EQ(r.sectionResult, 0);
    const size_t rows = ExpectSound(r, image);
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 16u);
    EXPECT_EQ(r.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
}

// ------------------------------------------------- chunks beyond the buffer

struct LongChunkCase {
    uint32_t paletteBytes;
    uint32_t maskBytes;  // 0: no tRNS chunk
};

class LongPalette : public testing::TestWithParam<LongChunkCase> {};

TEST_P(LongPalette, EntriesInOrderAndTheImageIntact) {
    const LongChunkCase &c = GetParam();
    const ref::RawImage image = Image(7, 5, 8, 3);
    Bytes palette(c.paletteBytes), mask(c.maskBytes);
    for (uint32_t i = 0; i < c.paletteBytes; ++i) palette[i] = uint8_t(i * 7 + i / 256);
    for (uint32_t i = 0; i < c.maskBytes; ++i) mask[i] = i % 3 == 0 ? 0 : uint8_t(i);
    const DecodeResult r = Decode(FileOf(image,
                                         [&](PngBuilder &png) {
                                             png.Chunk("PLTE", palette);
                                             if (c.maskBytes != 0) png.Chunk("tRNS", mask);
                                         }),
                                  2);
    ASSERT_EQ(r.sectionResult, 0);
    EXPECT_EQ(ExpectSound(r, image), 5u);

    // As many entries as the buffer holds, or the chunk, each from its bytes.
    const size_t entries = std::min<uint32_t>(c.paletteBytes, 4096) / 3;
    ASSERT_EQ(r.out.palette.size(), entries);
    for (size_t i = 0; i < entries; ++i) {
        ASSERT_EQ(r.out.palette[i],
                  (std::array<uint8_t, 3>{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]}))
            << "entry " << i;
    }
    if (c.maskBytes == 0) return;
    ASSERT_EQ(r.out.mask.size(), entries);
    const size_t masked = std::min<uint32_t>(c.maskBytes, 4096);
    for (size_t i = 0; i < entries; ++i) {
        const int32_t v = i < masked && mask[i] == 0 ? -1 : 0;
        ASSERT_EQ(r.out.mask[i], (std::array<int32_t, 3>{v, v, v})) << "mask entry " << i;
    }
    EXPECT_EQ(r.out.headers.back().words[IMAGE_WORD_FLAGS], uint32_t{IMAGE_FLAG_MASK});
}

INSTANTIATE_TEST_SUITE_P(Hostile, LongPalette,
                         testing::Values(LongChunkCase{768, 256}, LongChunkCase{4095, 0},
                                         LongChunkCase{4096, 4096}, LongChunkCase{4097, 4097},
                                         LongChunkCase{6000, 5000}, LongChunkCase{60000, 40000}),
                         [](const auto &info) {
                             return "Palette" + std::to_string(info.param.paletteBytes) + "Mask" +
                                    std::to_string(info.param.maskBytes);
                         });

// --------------------------------------------------------- gAMA and pHYs

class GammaExtreme : public testing::TestWithParam<uint32_t> {};

TEST_P(GammaExtreme, RowsMappedAsTheCurvesSay) {
    for (PixelFormat pixels : {PixelFormat{4, 0}, PixelFormat{2, 0}, PixelFormat{8, 2},
                               PixelFormat{16, 0}, PixelFormat{8, 6}}) {
        SCOPED_TRACE(FormatName(pixels));
        for (bool interlaced : {false, true}) {
            const ref::RawImage image =
                RandomImage({9, 9, pixels.bitDepth, pixels.colorType, interlaced}, 3, GetParam());
            const DecodeResult r = Decode(FileOf(image), 4);
            ASSERT_EQ(r.sectionResult, 0);
            EXPECT_EQ(ExpectSound(r, image), 9u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, GammaExtreme,
                         testing::Values(0u, 1u, 4999u, 5000u, 45455u, 404999u, 405000u,
                                         0x7FFFEC77u, 0x7FFFEC78u, 0x80000000u, 0xFFFFFFFFu));

struct ResolutionCase {
    uint32_t x, y;
    uint8_t unit;
    uint32_t xDpi, yDpi;  // worked out by hand: unit 0 as given, else x 254 / 10000
};

class ResolutionExtreme : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionExtreme, ConvertedWithoutOverflow) {
    const ResolutionCase &c = GetParam();
    const ref::RawImage image = Image(3, 2, 8, 0);
    Bytes phys = Concat({Be32(c.x), Be32(c.y), Bytes{c.unit}});
    const DecodeResult r = Decode(FileOf(image, [&](PngBuilder &png) { png.Chunk("pHYs", phys); }));
    ASSERT_EQ(r.out.headers.size(), 1u);
    EXPECT_EQ(r.out.headers[0].words[IMAGE_WORD_X_DPI], c.xDpi);
    EXPECT_EQ(r.out.headers[0].words[IMAGE_WORD_Y_DPI], c.yDpi);
    EXPECT_EQ(ExpectSound(r, image), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ResolutionExtreme,
    testing::Values(ResolutionCase{2835, 3780, 1, 72, 96},
                    ResolutionCase{0xFFFFFFFF, 0x80000000, 1, 109092169, 54546084},
                    ResolutionCase{0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0},
                    ResolutionCase{39370, 1, 255, 999, 0}, ResolutionCase{0, 0, 1, 0, 0}));

// ------------------------------------------------------------ image sizes

// Width and height 0 and 1, for every pixel format, plain and interlaced.
TEST(HostileSize, ZeroAndOne) {
    for (const PixelFormat &pixels : AllPixelFormats()) {
        for (bool interlaced : {false, true}) {
            for (auto [width, height] : {std::pair{0u, 3u}, std::pair{3u, 0u}, std::pair{0u, 0u},
                                         std::pair{1u, 1u}, std::pair{1u, 9u}, std::pair{9u, 1u}}) {
                SCOPED_TRACE(FormatName(pixels) + (interlaced ? " interlaced " : " plain ") +
                             std::to_string(width) + "x" + std::to_string(height));
                const ref::RawImage image =
                    Image(width, height, pixels.bitDepth, pixels.colorType, interlaced);
                const DecodeResult r = Decode(FileOf(image), 2);
                ASSERT_EQ(r.openResult, 0);
                ASSERT_EQ(r.sectionResult, 0);
                EXPECT_EQ(ExpectSound(r, image), height);
                EXPECT_EQ(r.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
            }
        }
    }
}

// A row of width x bits per pixel beyond 32 bits is refused before any row
// block is allocated, for every pixel format, and so is an image whose
// decoded stream would pass 2^32 - 1 bytes.
TEST(HostileSize, BeyondThirtyTwoBitPositions) {
    for (const PixelFormat &pixels : AllPixelFormats()) {
        const uint64_t bits = ref::SamplesPerPixel(pixels.colorType) * pixels.bitDepth;
        // The narrowest row beyond 2^32 - 1 bits; 1-bit rows never get there,
        // but eight of the widest make a decoded stream beyond 2^32 - 1 bytes.
        const auto width =
            uint32_t(bits == 1 ? 0xFFFFFFFF : ((uint64_t{1} << 32) + bits - 1) / bits);
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(FormatName(pixels) + (interlaced ? " interlaced" : " plain"));
            const std::vector<uint8_t> png = PngBuilder()
                                                 .Ihdr({.width = width,
                                                        .height = 8,
                                                        .bitDepth = pixels.bitDepth,
                                                        .colorType = pixels.colorType,
                                                        .interlace = uint8_t(interlaced)})
                                                 .ImageData(Bytes(64, 0))
                                                 .Iend()
                                                 .Build();
            pngfilter::ResetPeakBlockBytes();
            const uint64_t before = pngfilter::LiveBlockBytes();
            const DecodeResult r = Decode(png);
            EXPECT_EQ(r.sectionResult, PNGFILTER_RESULT_NO_MEMORY);
            EXPECT_TRUE(r.out.rows.empty());
            EXPECT_EQ(r.blocksLeft, 0u);
            EXPECT_LT(pngfilter::PeakBlockBytes() - before, 64u << 10) << "rows were allocated";
        }
    }
    // One byte a row plus its filter byte: 2^31 rows are one byte too many.
    for (auto [height, section] :
         {std::pair{0x7FFFFFFFu, 0}, std::pair{0x80000000u, -6}, std::pair{0xFFFFFFFFu, -6}}) {
        const std::vector<uint8_t> png = PngBuilder()
                                             .Ihdr({.width = 1, .height = height})
                                             .ImageData(Bytes(20, 7))
                                             .Iend()
                                             .Build();
        const DecodeResult r = Decode(png, 4);
        EXPECT_EQ(r.sectionResult, section) << height;
        EXPECT_EQ(r.blocksLeft, 0u);
    }
}

// A tall image with data for a few rows: those rows, then status 2, and the
// module's memory stays at a few rows.
TEST(HostileSize, TallImageWithFewRows) {
    for (bool interlaced : {false, true}) {
        const ref::RawImage few = Image(5, 10, 8, 6, interlaced);
        ref::RawImage tall = few;
        tall.format.height = 0x7FFFFF;
        const Bytes data = ref::EncodeImageData(few.rows, few.format);
        const std::vector<uint8_t> png = PngBuilder()
                                             .Ihdr({.width = 5,
                                                    .height = tall.format.height,
                                                    .colorType = 6,
                                                    .interlace = uint8_t(interlaced)})
                                             .ImageData(data)
                                             .Iend()
                                             .Build();
        const uint64_t before = pngfilter::LiveBlockBytes();
        pngfilter::ResetPeakBlockBytes();
        const DecodeResult r = Decode(png, 0);
        ASSERT_EQ(r.sectionResult, 0);
        EXPECT_LT(pngfilter::PeakBlockBytes() - before, 32u << 10);
        if (!interlaced) {
            EXPECT_EQ(ExpectSound(r, few), 10u);  // every row of the data, exactly
        } else {
            EXPECT_TRUE(r.out.rows.empty());  // the first row needs passes the data lacks
            EXPECT_EQ(r.blocksLeft, 0u);
        }
        EXPECT_EQ(r.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
    }
}

// -------------------------------------------------------------- the IHDR

TEST(HostileIhdr, BitDepthsPngDoesNotAllowAreRefused) {
    const std::map<uint8_t, std::vector<int>> allowed = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (int type = 0; type < 256; ++type) {
        for (int depth = 0; depth < 256; ++depth) {
            const auto kind = allowed.find(uint8_t(type));
            const bool ok = kind != allowed.end() &&
                            std::count(kind->second.begin(), kind->second.end(), depth) != 0;
            if (!ok && type > 6 && depth % 37 != 0) continue;  // a sample of the rest
            FakeHost host(PngBuilder()
                              .Ihdr({.width = 2,
                                     .height = 2,
                                     .bitDepth = uint8_t(depth),
                                     .colorType = uint8_t(type)})
                              .Build());
            ASSERT_EQ(host.Open(), ok ? 0 : -1) << "type " << type << " depth " << depth;
        }
    }
}

TEST(HostileIhdr, WrongLengthKindOrPlace) {
    const Bytes ihdr = IhdrData({.width = 4, .height = 4});
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> files = {
        {"length 0", PngBuilder().Chunk("IHDR", {}).Build()},
        {"length 12", PngBuilder().Chunk("IHDR", Bytes(ihdr.begin(), ihdr.end() - 1)).Build()},
        {"length 14", PngBuilder().Chunk("IHDR", Concat({ihdr, Bytes{0}})).Build()},
        {"length 13, 26 bytes",
         PngBuilder().Chunk("IHDR", Concat({ihdr, ihdr}), LengthField(13)).Build()},
        {"declared 26", PngBuilder().Chunk("IHDR", ihdr, LengthField(26)).Build()},
        {"type IHDr", PngBuilder().Chunk("IHDr", ihdr).Build()},
        {"gAMA first", PngBuilder().Chunk("gAMA", Be32(45455)).Chunk("IHDR", ihdr).Build()},
        {"empty file", {}},
    };
    for (const auto &[name, file] : files) {
        const DecodeResult r = Decode(file);
        if (std::string(name) == "length 13, 26 bytes") {
            EXPECT_EQ(r.openResult, 0) << name;  // the rest reads as a chunk header
        } else {
            EXPECT_EQ(r.openResult, PNGFILTER_RESULT_UNREADABLE) << name;
        }
        EXPECT_EQ(r.blocksLeft, 0u) << name;
        EXPECT_TRUE(r.out.rows.empty()) << name;
    }
}

// ---------------------------------------------------------- cut anywhere

// A file cut at every length from 0 to its whole size: open refused while the
// IHDR data is incomplete, otherwise the rows the remaining data holds.
TEST(HostileTruncation, AtEveryLength) {
    struct Sample {
        ref::RawImage image;
        std::vector<uint8_t> file;
    };
    std::vector<Sample> samples;
    for (bool interlaced : {false, true}) {
        ref::RawImage palette = Image(6, 5, 4, 3, interlaced, 2);
        samples.push_back(
            {palette, FileOf(palette,
                             [](PngBuilder &png) {
                                 png.Chunk("PLTE", Bytes(48, 9)).Chunk("tRNS", {0, 1, 0});
                             },
                             {9, 0, 7})});
        ref::RawImage rgba = Image(4, 6, 16, 6, interlaced, 3);
        samples.push_back(
            {rgba, FileOf(rgba,
                          [](PngBuilder &png) {
                              png.Chunk("gAMA", Be32(45455)).Chunk("pHYs", Bytes(9, 1));
                          },
                          {30, 30})});
    }
    for (const Sample &sample : samples) {
        // Rows come only once the file reaches its image data, behind the gAMA chunk.
        ref::RawImage expected = sample.image;
        expected.gamma = ref::GammaBeforeImageData(sample.file);
        size_t before = 0;
        for (size_t length = 0; length <= sample.file.size(); ++length) {
            SCOPED_TRACE(ref::Describe(sample.image.format) + " cut to " + std::to_string(length));
            const std::vector<uint8_t> cut(sample.file.begin(), sample.file.begin() + length);
            const DecodeResult r = Decode(cut, 2);
            EXPECT_EQ(r.openResult, length < 8 + 8 + 13 ? -2 : 0);
            EXPECT_EQ(r.sectionResult, 0);
            const size_t rows = ExpectSound(r, expected);
            EXPECT_GE(rows, before) << "a longer file gave fewer rows";
            before = rows;
        }
        EXPECT_EQ(before, sample.image.format.height) << "the whole file gave all rows";
    }
}

// ------------------------------------------------------------ IDAT chunks

TEST(HostileImageData, AThousandEmptyIdatChunks) {
    const ref::RawImage image = Image(9, 7, 8, 2, true);
    const Bytes data = Compress(ref::EncodeImageData(image.rows, image.format));
    const std::vector<size_t> empties(1000, 0);
    std::vector<size_t> between = {data.size() / 2};
    between.insert(between.end(), empties.begin(), empties.end());
    for (const auto &sizes : {empties, between}) {
        PngBuilder png;
        png.Ihdr({.width = 9, .height = 7, .colorType = 2, .interlace = 1}).SplitIdat(data, sizes);
        for (int i = 0; i < 1000; ++i) png.Idat({});  // and after the data
        const DecodeResult r = Decode(png.Iend().Build(), 3);
        ASSERT_EQ(r.sectionResult, 0);
        EXPECT_EQ(ExpectSound(r, image), 7u);
    }
}

// Thousands of IDAT chunks of one to three bytes, read through the chunk
// stream as an inflater would, then sought back and forth: every byte at its
// logical position, however many chunks lie behind it.
TEST(HostileImageData, ThousandsOfTinyIdatChunksSoughtBackAndForth) {
    Bytes data(6000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
    PngBuilder png;
    png.Ihdr({.width = 1, .height = 1});
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
        const size_t size = std::min<size_t>(1 + i % 3, data.size() - at);
        png.Idat(Bytes(data.begin() + long(at), data.begin() + long(at + size)));
        at += size;
    }
    FakeHost host(png.Iend().Build());
    host.file.ServeRawOnRequest({});  // the test reads the chunk stream itself
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    HostStream *chunks = host.file.requests().at(0).source;
    auto read = [&](uint32_t count, Bytes *out) {
        out->assign(count, 0xEE);
        uint32_t got = 0;
        const int32_t result = reinterpret_cast<StreamReadFn>(chunks->slots[HOST_STREAM_READ])(
            chunks, out->data(), int32_t(count), &got);
        out->resize(got);
        return result;
    };
    auto seek = [&](uint16_t origin, int32_t offset) {
        return reinterpret_cast<StreamSeekFn>(chunks->slots[HOST_STREAM_SEEK])(chunks, origin,
                                                                               offset);
    };
    Bytes bytes;
    ASSERT_EQ(read(uint32_t(data.size()), &bytes), 0);
    ASSERT_EQ(bytes, data);
    std::mt19937 random(11);
    uint32_t at = uint32_t(data.size());
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t to = uint32_t(random() % (data.size() - 16));
        ASSERT_EQ(trial % 2 ? seek(0, int32_t(to)) : seek(1, int32_t(to) - int32_t(at)), 0);
        ASSERT_EQ(read(16, &bytes), 0);
        ASSERT_EQ(bytes, Bytes(data.begin() + to, data.begin() + to + 16)) << "at " << to;
        at = to + 16;
    }
}

// Another chunk between two IDAT chunks ends the image data: the rows before
// it arrive, the rest are refused with status 2.
TEST(HostileImageData, InterruptedByAnotherChunk) {
    const ref::RawImage image = Image(16, 12, 8, 0);
    const Bytes data = Compress(ref::EncodeImageData(image.rows, image.format), 0);
    const std::vector<uint8_t> png = PngBuilder()
                                         .Ihdr({.width = 16, .height = 12})
                                         .Idat(Bytes(data.begin(), data.begin() + 100))
                                         .Chunk("tEXt", {'a', 0, 'b'})
                                         .Idat(Bytes(data.begin() + 100, data.end()))
                                         .Iend()
                                         .Build();
    const DecodeResult r = Decode(png, 5);
    ASSERT_EQ(r.sectionResult, 0);
    const size_t rows = ExpectSound(r, image);
    EXPECT_GE(rows, 3u);  // 100 bytes of stored data hold five rows of 17
    EXPECT_LT(rows, 12u);
    EXPECT_EQ(r.out.breakStatuses.back(), uint32_t{BREAK_STATUS_NO_ROW});
}

struct DamageCase {
    const char *name;
    std::function<Bytes(const Bytes &filtered)> compressed;
    bool allRows;
};

class DamagedImageData : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedImageData, RowsUpToTheDamage) {
    for (bool interlaced : {false, true}) {
        const ref::RawImage image = Image(12, 10, 8, 4, interlaced);
        const Bytes filtered = ref::EncodeImageData(image.rows, image.format);
        const std::vector<uint8_t> png =
            PngBuilder()
                .Ihdr({.width = 12, .height = 10, .colorType = 4, .interlace = uint8_t(interlaced)})
                .SplitIdat(GetParam().compressed(filtered), {50})
                .Iend()
                .Build();
        for (uint32_t rowsPerCall : {0u, 1u, 3u}) {
            const uint64_t before = pngfilter::LiveBlockBytes();
            pngfilter::ResetPeakBlockBytes();
            const DecodeResult r = Decode(png, rowsPerCall);
            ASSERT_EQ(r.sectionResult, 0);
            const size_t rows = ExpectSound(r, ServedImage(r, image));
            if (GetParam().allRows) {
                EXPECT_EQ(rows, 10u);
            }
            EXPECT_LT(pngfilter::PeakBlockBytes() - before, 64u << 10);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DamagedImageData,
    testing::Values(DamageCase{"Corrupt",
                               [](const Bytes &f) {
                                   Bytes z = Compress(f, 9);
                                   for (size_t i = z.size() / 2; i < z.size() / 2 + 4; ++i)
                                       z[i] ^= 0xA5;
                                   return z;
                               },
                               false},
                    DamageCase{"EndsEarly",
                               [](const Bytes &f) {
                                   Bytes z = Compress(f, 1);
                                   z.resize(z.size() / 2);
                                   return z;
                               },
                               false},
                    DamageCase{"HeaderOnly",
                               [](const Bytes &f) {
                                   Bytes z = Compress(f);
                                   z.resize(2);
                                   return z;
                               },
                               false},
                    DamageCase{"NotZlib",
                               [](const Bytes &f) { return Bytes(f.begin(), f.begin() + 60); },
                               false},
                    // 4 MiB more than the image needs, in about 4 KiB of file.
                    DamageCase{"InflatesFarBeyondTheImage",
                               [](const Bytes &f) {
                                   Bytes more = f;
                                   more.resize(f.size() + (4u << 20), 0);
                                   return Compress(more, 9);
                               },
                               true}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ host streams

// Host streams that answer oddly: the decode ends with documented results,
// rows exactly as far as the host's answers allow, nothing left allocated.
struct HostCase {
    const char *name;
    std::function<void(FakeHost &)> setUp;
    int16_t open, section;
    enum { kNone, kSome, kAll } rows;
};

class HostileHost : public testing::TestWithParam<HostCase> {};

TEST_P(HostileHost, AnswersEndTheDecodeCleanly) {
    const HostCase &c = GetParam();
    const ref::RawImage image = Image(9, 11, 8, 6, true);
    const std::vector<uint8_t> png = FileOf(
        image, [](PngBuilder &b) { b.Chunk("pHYs", Bytes(9, 2)).Chunk("tEXt", Bytes(40, 'x')); },
        {20, 0, 30});
    const uint64_t blocksBefore = pngfilter::LiveBlockCount();
    DecodeResult r;
    {
        FakeHost host(png);
        host.out.breaks.rowsPerCall = 4;
        c.setUp(host);
        r.openResult = host.Open();
        if (r.openResult == 0) r.sectionResult = host.Section();
        if (r.openResult == 0 && r.sectionResult == 0) host.ReadToEnd();
        r.out = host.out;
        host.Close();
    }
    r.blocksLeft = pngfilter::LiveBlockCount() - blocksBefore;
    EXPECT_EQ(r.openResult, c.open);
    if (c.open == 0) {
        EXPECT_EQ(r.sectionResult, c.section);
    }
    const size_t rows = ExpectSound(r, image);
    const size_t wanted = c.rows == HostCase::kAll ? 11 : 0;
    if (c.rows != HostCase::kSome) {
        EXPECT_EQ(rows, wanted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileHost,
    testing::Values(
        // A header read of fewer than 8 bytes is the end of the file.
        HostCase{"FileReadsOfOneByte", [](FakeHost &h) { h.file.SetReadLimit(1); }, -2, 0,
                 HostCase::kNone},
        // The IHDR read needs its 13 bytes.
        HostCase{"FileReadsOfEightBytes", [](FakeHost &h) { h.file.SetReadLimit(8); }, -2, 0,
                 HostCase::kNone},
        // IHDR's data and CRC come whole; every later read is a piece at a time.
        HostCase{"FileReadsOfSeventeenBytes", [](FakeHost &h) { h.file.SetReadLimit(17); }, 0, 0,
                 HostCase::kAll},
        HostCase{"FileReadsReportTooMuch",
                 [](FakeHost &h) {
                     for (uint32_t call = 1; call < 200; ++call) {
                         h.file.SetReadFault(call, ReadFault::OverReport(100));
                     }
                 },
                 0, 0, HostCase::kAll},
        // The chunk stream needs the file position of the first IDAT chunk.
        HostCase{"FileTellFails", [](FakeHost &h) { h.file.FailTell(1); }, 0, -2, HostCase::kNone},
        HostCase{"RequestRefused", [](FakeHost &h) { h.file.FailRequest(-3); }, 0, -5,
                 HostCase::kNone},
        HostCase{
            "DecodedReadsOfThreeBytes",
            [](FakeHost &h) { h.file.onDecoded = [](DecodedStream &d) { d.SetReadLimit(3); }; }, 0,
            0, HostCase::kNone},
        HostCase{"DecodedReadFailsInTheMiddle",
                 [](FakeHost &h) {
                     h.file.onDecoded = [](DecodedStream &d) { d.FailReadAt(81, -1, 1); };
                 },
                 0, 0, HostCase::kSome}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ filter types

// Filter types 5 to 255 leave a row as read; the rows after them unfilter
// against it like against any other.
TEST(HostileFilterType, AboveFourLeavesTheRowAsRead) {
    const uint8_t types[] = {5, 1, 6, 2, 127, 3, 128, 4, 254, 2, 255, 0};
    for (const PixelFormat &pixels : AllPixelFormats()) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(FormatName(pixels) + (interlaced ? " interlaced" : " plain"));
            const ref::RawImage image = Image(7, 12, pixels.bitDepth, pixels.colorType, interlaced);
            uint32_t next = 0;
            const Bytes filtered = ref::EncodeImageData(
                image.rows, image.format, [&](int, uint32_t) { return types[next++ % 12]; });
            PngBuilder png;
            png.Ihdr({.width = 7,
                      .height = 12,
                      .bitDepth = pixels.bitDepth,
                      .colorType = pixels.colorType,
                      .interlace = uint8_t(interlaced)});
            if (pixels.colorType == 3) png.Chunk("PLTE", Bytes(768, 1));
            const DecodeResult r = Decode(png.ImageData(filtered).Iend().Build(), 5);
            ASSERT_EQ(r.sectionResult, 0);
            EXPECT_EQ(ExpectSound(r, image), 12u);
        }
    }
}

// ---------------------------------------------------------- interlaced sizes

TEST(HostileInterlace, EverySizeFromOneToNine) {
    for (PixelFormat pixels : {PixelFormat{1, 0}, PixelFormat{2, 3}, PixelFormat{4, 0},
                               PixelFormat{8, 2}, PixelFormat{16, 4}}) {
        for (uint32_t height = 1; height <= 9; ++height) {
            for (uint32_t width = 1; width <= 9; ++width) {
                SCOPED_TRACE(FormatName(pixels) + " " + std::to_string(width) + "x" +
                             std::to_string(height));
                const ref::RawImage image =
                    Image(width, height, pixels.bitDepth, pixels.colorType, true, width * height);
                for (uint32_t rowsPerCall : {0u, 1u}) {
                    const DecodeResult r = Decode(FileOf(image), rowsPerCall);
                    ASSERT_EQ(r.sectionResult, 0);
                    ASSERT_EQ(ExpectSound(r, image), height);
                }
            }
        }
    }
}

// --------------------------------------------------------------- save points

// Save points of arbitrary words, and of words at the edges, set back before
// a read call: no harm, statuses 2 or 8, rows only below the image's height,
// nothing left allocated.
TEST(HostileSavePoint, ArbitraryWords) {
    std::mt19937 random(40);
    for (bool interlaced : {false, true}) {
        const ref::RawImage image = Image(11, 13, 8, 6, interlaced);
        const uint64_t blocksBefore = pngfilter::LiveBlockCount();
        {
            FakeHost host(FileOf(image));
            host.out.breaks.rowsPerCall = 1;  // first every slot a row needs
            host.out.breaks.maxTurnsPerCall = 64;
            ASSERT_EQ(host.Open(), 0);
            ASSERT_EQ(host.Section(), 0);
            host.ReadToEnd();
            ASSERT_EQ(host.out.rows.size(), 13u);
            host.out.breaks.rowsPerCall = 3;
            const uint32_t edges[] = {0, 1, 12, 13, 14, 255, 256, 0x7FFFFFFF, 0xFFFFFFFF};
            for (int trial = 0; trial < 400; ++trial) {
                // Odd trials: words at the edges; even ones: words near the
                // image's own (row 0 to 15, pass rows 0 to 3, read calls 0 to 15).
                uint32_t words[10];
                for (int i = 0; i < 10; ++i) {
                    const uint32_t near = uint32_t(random() % (i >= 2 && i <= 8 ? 4 : 16));
                    words[i] = trial % 2 ? edges[random() % 9] : near;
                }
                if (trial % 5 == 0) words[9] = uint32_t(random());  // readCalls anything
                VwSetData(words, host.proc);
                VwStreamSeek(host.file.stream(), host.proc);
                const size_t rows = host.out.rows.size();
                EXPECT_EQ(host.Read(), 0);
                EXPECT_LE(host.out.rows.size(), rows + 3);
                SavePoint after{};
                VwGetData(&after, host.proc);
                EXPECT_LE(after.curRow - words[1], 3u);
                if (host.out.rows.size() > rows) {
                    EXPECT_LT(words[1], 13u) << "a row beyond the image";
                }
            }
            for (uint32_t status : host.out.breakStatuses) {
                EXPECT_TRUE(status == BREAK_STATUS_ROW || status == BREAK_STATUS_NO_ROW);
            }
            // Many of them were taken up; those whose slot holds the previous
            // rows of another row are refused.
            EXPECT_GT(host.out.rows.size(), 13u + 50u);
            EXPECT_FALSE(host.out.runaway);
            EXPECT_EQ(host.Close(), 0);
            EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore + 1);
        }
        EXPECT_EQ(pngfilter::LiveBlockCount(), blocksBefore);
    }
}

}  // namespace
}  // namespace pngtest
