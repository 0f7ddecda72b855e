// The automatic choice of inflater: the rule, what a file's first chunks
// tell it, and whole decodes that take the parallel inflater where the rule
// says so and deliver the same rows as zlib.
#include "inflate/inflater_choice.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "inflate/usable_cores.h"
#include "module/data_hint.h"
#include "module/memory_source.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::DataHint;
using pngfilter::host::InflateOptions;
using Inflater = InflateOptions::Inflater;

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(InflaterChoice, ParallelOnlyForLargeDataThatCompressesLittleWithFourCores) {
    struct Case {
        const char *what;
        DataHint hint;
        uint32_t threads;  // InflateOptions::threads
        uint32_t cores;    // usable
        bool busy;
        Inflater expected;
    };
    // A 4000 x 3000 RGB photo: 36,003,000 filtered bytes in 22 MiB.
    const DataHint photo{22 * kMiB, 36003000, false};
    const Case cases[] = {
        {"photo, four cores", photo, 0, 4, false, Inflater::kParallel},
        {"photo, fifteen cores", photo, 0, 15, false, Inflater::kParallel},
        {"photo, three cores", photo, 0, 3, false, InflateOptions::kFastest},
        {"photo, two cores", photo, 0, 2, false, InflateOptions::kFastest},
        {"photo, threads 4 on two cores", photo, 4, 2, false, Inflater::kParallel},
        {"photo, threads 1 on many cores", photo, 1, 15, false, InflateOptions::kFastest},
        {"photo, workers taken", photo, 0, 15, true, InflateOptions::kFastest},
        {"photo interlaced", {22 * kMiB, 36003000, true}, 0, 15, false, InflateOptions::kFastest},
        // 6 MiB at 1.5: the smallest size taken; just below it, not.
        {"6 MiB", {6 * kMiB, 9 * kMiB, false}, 0, 8, false, Inflater::kParallel},
        {"6 MiB less a byte",
         {6 * kMiB - 1, 9 * kMiB, false},
         0,
         8,
         false,
         InflateOptions::kFastest},
        // Ratios: 2.0 taken, just above not; 1.05 taken, stored data (1.0) not.
        {"ratio 2", {10 * kMiB, 20 * kMiB, false}, 0, 8, false, Inflater::kParallel},
        {"ratio above 2", {10 * kMiB, 20 * kMiB + 1, false}, 0, 8, false, InflateOptions::kFastest},
        {"ratio 1.05", {20 * kMiB, 21 * kMiB, false}, 0, 8, false, Inflater::kParallel},
        {"stored", {20 * kMiB, 20 * kMiB + 7, false}, 0, 8, false, InflateOptions::kFastest},
        {"wallpaper, ratio 18",
         {2 * kMiB, 36 * kMiB, false},
         0,
         8,
         false,
         InflateOptions::kFastest},
        {"nothing known", {}, 0, 15, false, InflateOptions::kFastest},
        {"huge decoded size", {8 * kMiB, UINT64_MAX, false}, 0, 8, false, InflateOptions::kFastest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InflateOptions options;
        options.inflater = Inflater::kAuto;
        options.hint = c.hint;
        options.threads = c.threads;
        EXPECT_EQ(pngfilter::host::ChooseInflater(options, c.cores, c.busy), c.expected);
    }
    // An inflater asked for by name is kept whatever the data.
    for (Inflater asked : {Inflater::kZlib, Inflater::kIsal, Inflater::kParallel}) {
        InflateOptions options;
        options.inflater = asked;
        options.hint = photo;
        EXPECT_EQ(pngfilter::host::ChooseInflater(options, 2, true), asked);
    }
}

TEST(InflaterChoice, IdleCoresAreTheUsableOnesLessTheOtherRunningThreads) {
    struct Case {
        const char *loadavg;
        uint32_t usable;
        uint32_t expected;
    };
    const Case cases[] = {
        {"0.52 0.58 0.59 1/467 12345\n", 8, 8},  // only the caller runs
        {"0.52 0.58 0.59 3/467 12345\n", 8, 6},  // two others
        {"9.00 8.00 7.00 8/900 1\n", 8, 1},      // every other core busy
        {"9.00 8.00 7.00 40/900 1\n", 8, 1},     // more than the cores
        {"0.00 0.00 0.00 0/10 1\n", 4, 4},       // nothing counted: as usable
        {"0.00 0.00 0.00 x/10 1\n", 4, 4},       // not a count
        {"0.00 0.00 0.00 5 1\n", 4, 4},          // no total
        {"0.00 0.00", 4, 4},                     // cut short
        {"", 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loadavg);
        EXPECT_EQ(pngfilter::host::IdleCoresOf(c.loadavg, c.usable), c.expected);
    }
    const uint32_t idle = pngfilter::host::IdleCores();
    EXPECT_GE(idle, 1u);
    EXPECT_LE(idle, pngfilter::host::UsableCores());
}

// A file of a header, the given chunks and one IDAT chunk whose data is
// idatBytes long (zeros: the hint reads chunk headers only).
Bytes FileWith(const Bytes &ihdr, const std::vector<Bytes> &before, size_t idatBytes) {
    std::vector<Bytes> chunks{ihdr};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(Chunk("IDAT", Bytes(idatBytes)));
    chunks.push_back(Chunk("IEND", {}));
    return PngFile(chunks);
}

DataHint HintOf(const Bytes &file) {
    pngfilter::host::MemorySource source(file.data(), file.size());
    return pngfilter::host::ReadDataHint(source);
}

TEST(InflaterChoice, TheHintComesFromTheHeaderAndTheChunksBeforeTheImageData) {
    const Bytes gama = Chunk("gAMA", {0, 0, 0xb1, 0x8f});
    const Bytes text = Chunk("tEXt", Bytes(100, 'a'));
    struct Case {
        const char *what;
        Bytes ihdr;
        std::vector<Bytes> before;
        uint64_t decoded;  // worked out by hand: height x (1 + bytes a row)
        bool interlaced;
    };
    const Case cases[] = {
        {"RGB 8", Ihdr(4000, 3000, 8, 2), {}, 3000ull * (1 + 12000), false},
        {"RGBA 16 after two chunks", Ihdr(100, 7, 16, 6), {gama, text}, 7ull * (1 + 800), false},
        {"palette 1-bit, 7 wide", Ihdr(7, 5, 1, 3), {gama}, 5ull * (1 + 1), false},
        {"grey 2-bit, 9 wide", Ihdr(9, 3, 2, 0), {}, 3ull * (1 + 3), false},
        {"grey-alpha 8, interlaced", Ihdr(10, 10, 8, 4, 1), {}, 10ull * (1 + 20), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = FileWith(c.ihdr, c.before, 5000);
        const DataHint hint = HintOf(file);
        EXPECT_EQ(hint.decodedBytes, c.decoded);
        EXPECT_EQ(hint.interlaced, c.interlaced);
        // Everything from the first IDAT's data to the end: its 5000 bytes,
        // its CRC and IEND's 12 bytes.
        EXPECT_EQ(hint.compressedBytes, 5000u + 4 + 12);
    }

    // Nothing is guessed from what the walk does not understand.
    Bytes notPng = FileWith(Ihdr(10, 10, 8, 2), {}, 100);
    notPng[1] = 'Q';
    Bytes badColour = FileWith(Ihdr(10, 10, 8, 5), {}, 100);
    std::vector<Bytes> many(64, text);
    Bytes idatLate = FileWith(Ihdr(10, 10, 8, 2), many, 100);
    Bytes cut = FileWith(Ihdr(10, 10, 8, 2), {text}, 100);
    cut.resize(8 + 25 + 50);  // inside the tEXt chunk
    Bytes beyondUint64 = FileWith(Ihdr(0xffffffff, 0xffffffff, 16, 6), {}, 100);
    for (Bytes *file : {&notPng, &badColour, &idatLate, &cut, &beyondUint64}) {
        const DataHint hint = HintOf(*file);
        EXPECT_EQ(hint.compressedBytes, 0u);
        EXPECT_EQ(hint.decodedBytes, 0u);
    }
    // 63 chunks before the IDAT are still walked.
    std::vector<Bytes> fewer(62, text);
    EXPECT_GT(HintOf(FileWith(Ihdr(10, 10, 8, 2), fewer, 100)).compressedBytes, 0u);
}

// Rows of random bytes of seven bits behind filter type 0: they compress to
// about 7/8 of their size, the kind the parallel inflater takes.
Bytes NoisyRgbFile(uint32_t width, uint32_t height, uint8_t interlace) {
    std::mt19937 random(23);
    // An interlaced image's passes each have their own rows; one filtered
    // byte stream long enough for all of them is simply cut where they end.
    const size_t rowBytes = size_t{width} * 3 + 1;
    Bytes raw(rowBytes * height * 2);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(random() & 0x7f);
    size_t used = 0;
    if (interlace == 0) {
        for (uint32_t y = 0; y < height; ++y) raw[y * rowBytes] = 0;
        used = rowBytes * height;
    } else {
        static const int kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        for (int pass = 0; pass < 7; ++pass) {
            const uint32_t columns =
                (width - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0];
            const uint32_t rows = (height - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1];
            for (uint32_t y = 0; y < rows && columns > 0; ++y) {
                raw[used] = 0;
                used += size_t{columns} * 3 + 1;
            }
        }
    }
    raw.resize(used);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes compressed(size);
    EXPECT_EQ(compress2(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 1),
              Z_OK);
    compressed.resize(size);
    return PngFile(
        {Ihdr(width, height, 8, 2, interlace), Chunk("IDAT", compressed), Chunk("IEND", {})});
}

struct Decoded {
    pngfilter::host::DecodeResult result;
    Bytes rows;
};

Decoded DecodeWith(const Bytes &file, Inflater inflater, uint32_t threads) {
    Decoded decoded;
    pngfilter::host::DecodeOptions options;
    options.inflate.inflater = inflater;
    options.inflate.threads = threads;
    options.onRow = [&](const pngfilter::host::DeliveredRow &row) {
        decoded.rows.insert(decoded.rows.end(), row.colour, row.colour + row.colourBytes);
        return true;
    };
    decoded.result = pngfilter::host::DecodeMemory(TheModule(), file.data(), file.size(), options);
    return decoded;
}

TEST(InflaterChoice, AWholeDecodeTakesTheParallelInflaterWhereTheRuleSaysAndDeliversZlibsRows) {
    struct Case {
        const char *what;
        uint8_t interlace;
        uint32_t threads;
        const char *expected;
    };
    const char *fastest = InflateOptions::kFastest == Inflater::kIsal ? "isal" : "zlib";
    // 3000 x 1000 RGB: 9 MB of rows in about 7.9 MB.
    const Case cases[] = {
        {"plain, four threads", 0, 4, "parallel"},
        {"plain, one thread", 0, 1, fastest},
        {"interlaced, four threads", 1, 4, fastest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = NoisyRgbFile(3000, 1000, c.interlace);
        const Decoded automatic = DecodeWith(file, Inflater::kAuto, c.threads);
        const Decoded zlib = DecodeWith(file, Inflater::kZlib, 1);
        ASSERT_TRUE(zlib.result.Ok()) << zlib.result.message;
        EXPECT_TRUE(automatic.result.Ok()) << automatic.result.message;
        EXPECT_EQ(automatic.result.inflate.inflater, c.expected);
        EXPECT_EQ(automatic.result.rowsDelivered, 1000u);
        EXPECT_TRUE(automatic.rows == zlib.rows);
    }
    // A small file is not looked at: the fastest streaming inflater.
    const Decoded small = DecodeWith(NoisyRgbFile(16, 16, 0), Inflater::kAuto, 8);
    EXPECT_TRUE(small.result.Ok()) << small.result.message;
    EXPECT_EQ(small.result.inflate.inflater,
              InflateOptions::kFastest == Inflater::kIsal ? "isal" : "zlib");
}

}  // namespace
}  // namespace hosttest
