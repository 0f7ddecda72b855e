// The decoded stream's cursors and checkpoints: random sequences of reads,
// seeks and tells, in the orders the filter reads in and in no order at all,
// on generated and real zlib streams, clean, damaged and cut short, each
// read checked against a whole-buffer inflate of the same data; and what
// the reads cost, counted by the service's report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "inflate/compressed_source.h"
#include "inflate_reference.h"

namespace hosttest {
namespace {

using pngfilter::host::CursorInput;
using pngfilter::host::InflateOptions;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

InflateOptions Options(uint32_t cursors, uint64_t interval, size_t budget) {
    InflateOptions options;
    options.maxCursors = cursors;
    options.checkpointInterval = interval;
    options.checkpointBudget = budget;
    return options;
}

// The limits the random sequences run under: the defaults, and squeezed
// until cursors are evicted and checkpoints thinned all the time.
struct Squeeze {
    const char *name;
    InflateOptions options;
};
const std::array<Squeeze, 5> kSqueezes = {{
    {"defaults", InflateOptions{}},
    {"checkpoints every 64 KiB", Options(8, 64 * KiB, 1 * MiB)},
    {"three cursors, room for two checkpoints", Options(3, 32 * KiB, 100 * KiB)},
    {"two cursors", Options(2, 128 * KiB, 4 * MiB)},
    {"one cursor, no checkpoints", Options(1, 0, 0)},
}};

enum class Damage { kNone, kFlippedByte, kCutShort, kWrongCheck, kHeaderOnly, kWrongHeader };

const char *DamageName(Damage damage) {
    switch (damage) {
        case Damage::kNone: return "clean";
        case Damage::kFlippedByte: return "flipped";
        case Damage::kCutShort: return "cut";
        case Damage::kWrongCheck: return "badcheck";
        case Damage::kHeaderOnly: return "headeronly";
        case Damage::kWrongHeader: return "badheader";
    }
    return "?";
}

Bytes Damaged(Bytes compressed, Damage damage) {
    switch (damage) {
        case Damage::kNone: break;
        case Damage::kFlippedByte: compressed[compressed.size() * 55 / 100] ^= 0x5A; break;
        case Damage::kCutShort: compressed.resize(compressed.size() * 65 / 100); break;
        case Damage::kWrongCheck: compressed.back() ^= 0x01; break;
        case Damage::kHeaderOnly: compressed.resize(2); break;
        case Damage::kWrongHeader: compressed[0] ^= 0x01; break;
    }
    return compressed;
}

// Every read the service asked of its source was a full refill, or reached
// the end of the compressed data.
void ExpectLargeSourceReads(const Service &service, size_t compressedSize) {
    for (const auto &read : service.source.reads) {
        if (read.asked != CursorInput::kRefillBytes &&
            read.position + read.asked < compressedSize) {
            ADD_FAILURE() << "a source read of " << read.asked << " bytes at " << read.position;
            return;
        }
    }
}

void ExpectWithinLimits(const Service &service, const InflateOptions &options) {
    EXPECT_LE(service.report->peakCursors, std::max<uint32_t>(options.maxCursors, 1));
    EXPECT_LE(service.report->peakCheckpointMemory, options.checkpointBudget);
    // Each cursor: zlib's state and window, and an input buffer.
    EXPECT_LE(service.report->peakCursorMemory,
              service.report->peakCursors * (CursorInput::kRefillBytes + 64 * KiB));
}

// Reads, seeks and tells in a random order: near the last read, forward and
// back, far anywhere, at checkpoint and pass boundaries, beyond the end, and
// returns to places told before. Stops at the first mismatch.
void RandomReads(Service &service, const Reference &reference, uint64_t interval, uint32_t seed,
                 int count) {
    std::mt19937_64 random(seed);
    const uint64_t size = std::max<uint64_t>(reference.bytes.size(), 1);
    const uint64_t step = interval != 0 ? interval : 4 * MiB;
    uint64_t last = 0;
    std::vector<uint64_t> told = {0};
    for (int i = 0; i < count; ++i) {
        uint64_t position = 0;
        switch (random() % 10) {
            case 0:
            case 1: position = last + (random() % 3 == 0 ? 0 : random() % 2000); break;
            case 2: position = last - std::min<uint64_t>(last, 1 + random() % 20000); break;
            case 3:
            case 4: position = random() % (size + 5000); break;
            case 5: {
                uint64_t boundary = step * (random() % (size / step + 2));
                position = boundary - std::min<uint64_t>(boundary, random() % 3) + random() % 3;
                break;
            }
            case 6: {
                uint64_t end = reference.bytes.size();
                position = end - std::min<uint64_t>(end, random() % 100) + random() % 100;
                break;
            }
            case 7: {
                uint32_t at = StreamTell(service.stream);
                EXPECT_EQ(at, last);
                told.push_back(at);
                continue;
            }
            case 8: position = told[random() % told.size()]; break;
            case 9: {
                static constexpr std::array<uint64_t, 6> kPassStarts = {1, 2, 4, 8, 16, 32};
                position = size * kPassStarts[random() % 6] / 64 + random() % 3000;
                break;
            }
        }
        int32_t length = 0;
        switch (random() % 4) {
            case 0: length = 1 + static_cast<int32_t>(random() % 16); break;
            case 3: length = 1 + static_cast<int32_t>(random() % 200000); break;
            default: length = 1 + static_cast<int32_t>(random() % 20000); break;
        }
        SCOPED_TRACE("operation " + std::to_string(i));
        if (!CheckRead(service, reference, position, length)) {
            return;
        }
        last = StreamTell(service.stream);
    }
}

struct StreamCase {
    const char *name;
    Content content;
    size_t size;
    int level;
    int strategy;
};

const StreamCase kStreams[] = {
    {"imagelike_level6", Content::kImageLike, 700 * KiB, 6, Z_DEFAULT_STRATEGY},
    {"imagelike_level9_filtered", Content::kImageLike, 700 * KiB, 9, Z_FILTERED},
    {"imagelike_level1", Content::kImageLike, 700 * KiB, 1, Z_DEFAULT_STRATEGY},
    {"imagelike_stored", Content::kImageLike, 500 * KiB, 0, Z_DEFAULT_STRATEGY},
    {"imagelike_huffman_only", Content::kImageLike, 500 * KiB, 6, Z_HUFFMAN_ONLY},
    {"imagelike_rle", Content::kImageLike, 500 * KiB, 6, Z_RLE},
    {"imagelike_fixed_codes", Content::kImageLike, 500 * KiB, 6, Z_FIXED},
    {"noise", Content::kNoise, 600 * KiB, 6, Z_DEFAULT_STRATEGY},
    {"long_runs", Content::kRuns, 9 * MiB, 9, Z_DEFAULT_STRATEGY},
};

struct RandomCase {
    const StreamCase *stream;
    Damage damage;
};

std::vector<RandomCase> RandomCases() {
    std::vector<RandomCase> cases;
    for (const StreamCase &stream : kStreams) {
        for (Damage damage : {Damage::kNone, Damage::kFlippedByte, Damage::kCutShort,
                              Damage::kWrongCheck, Damage::kHeaderOnly, Damage::kWrongHeader}) {
            cases.push_back({&stream, damage});
        }
    }
    return cases;
}

class RandomReadsOfGeneratedStreams : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomReadsOfGeneratedStreams, MatchAWholeBufferInflate) {
    const RandomCase &c = GetParam();
    Bytes data = MakeContent(c.stream->content, c.stream->size, 7);
    Bytes compressed = Damaged(Deflate(data, c.stream->level, c.stream->strategy), c.damage);
    Reference reference = WholeInflate(compressed);
    if (c.damage == Damage::kNone) {
        ASSERT_TRUE(reference.clean);
        ASSERT_EQ(reference.bytes, data);
    }
    uint32_t seed = 1;
    for (const Squeeze &squeeze : kSqueezes) {
        SCOPED_TRACE(squeeze.name);
        Service service(compressed, squeeze.options);
        RandomReads(service, reference, squeeze.options.checkpointInterval, seed++, 90);
        ExpectLargeSourceReads(service, compressed.size());
        ExpectWithinLimits(service, squeeze.options);
        if (!reference.clean && reference.bytes.size() < data.size()) {
            EXPECT_FALSE(service.report->failure.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RandomReadsOfGeneratedStreams, testing::ValuesIn(RandomCases()),
                         [](const testing::TestParamInfo<RandomCase> &info) {
                             return std::string(info.param.stream->name) + "_" +
                                    DamageName(info.param.damage);
                         });

// The image data of real PNG files, from several encoders: PngSuite, and the
// larger photos of the corpus when it has been fetched.
std::vector<std::string> RealStreamFiles() {
    std::vector<std::string> files;
    for (const std::string &name : PngSuiteNames()) {
        files.push_back(PngSuiteFile(name));
    }
    for (const char *name : {"astronaut-c8-i-adaptive.png", "astronaut-ca16-n-paeth.png",
                             "astronaut-c16-i-none.png", "astronaut-c8-n-sub.png"}) {
        std::string path = std::string(INFLATE_CORPUS_DIR) + "/skimage/" + name;
        if (std::ifstream(path).good()) {
            files.push_back(path);
        }
    }
    return files;
}

TEST(RandomReadsOfRealStreams, MatchAWholeBufferInflate) {
    std::vector<std::string> files = RealStreamFiles();
    if (files.empty()) {
        GTEST_SKIP() << "PngSuite was not found";
    }
    uint32_t seed = 100;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        Bytes compressed = IdatData(ReadFileBytes(file));
        for (Damage damage : {Damage::kNone, Damage::kFlippedByte, Damage::kCutShort}) {
            SCOPED_TRACE(DamageName(damage));
            Bytes input = Damaged(compressed, damage);
            Reference reference = WholeInflate(input);
            if (damage == Damage::kNone) {
                ASSERT_TRUE(reference.clean);
            }
            for (const Squeeze &squeeze : {kSqueezes[0], kSqueezes[2], kSqueezes[4]}) {
                SCOPED_TRACE(squeeze.name);
                Service service(input, squeeze.options);
                RandomReads(service, reference, squeeze.options.checkpointInterval, seed++, 25);
                ExpectWithinLimits(service, squeeze.options);
            }
        }
    }
}

struct InterlacedStream {
    Adam7Order order;
    Bytes compressed;
    Reference reference;

    InterlacedStream(uint32_t width, uint32_t height)
        : order(width, height, 4),
          compressed(
              Deflate(MakeContent(Content::kImageLike, order.total, 3), 6, Z_DEFAULT_STRATEGY)),
          reference(WholeInflate(compressed)) {}
};

const InterlacedStream &LargeInterlacedStream() {
    static const InterlacedStream stream(1600, 1200);  // 7.7 MB decoded
    return stream;
}

// One cursor per pass, cloned as the first rows pass the passes' starts: the
// image costs well under two sequential inflates, and nothing restarts.
TEST(InflateService, AnInterlacedReadingOrderCostsUnderTwoSequentialInflates) {
    const InterlacedStream &s = LargeInterlacedStream();
    ASSERT_EQ(s.reference.bytes.size(), s.order.total);
    for (uint32_t cursors : {8u, 7u}) {
        SCOPED_TRACE(std::to_string(cursors) + " cursors");
        InflateOptions options;
        options.maxCursors = cursors;
        options.threads = 1;  // the cursors alone: no worker inflates ahead
        Service service(s.compressed, options);
        std::array<uint32_t, 7> next{};
        ASSERT_TRUE(s.order.ReadRows(service, s.reference, 0, s.order.height, next));
        EXPECT_LE(service.report->bytesInflated, 2 * s.order.total);
        EXPECT_EQ(service.report->rewinds, 0u);
        EXPECT_EQ(service.report->evictions, 0u);
        EXPECT_LE(service.report->peakCursors, cursors);
        EXPECT_LE(service.report->clones, 7u);
        ExpectLargeSourceReads(service, s.compressed.size());
    }
}

// Squeezed, the same order still reads right, only dearer.
TEST(InflateService, AnInterlacedReadingOrderReadsRightWithTooFewCursors) {
    const InterlacedStream &s = LargeInterlacedStream();
    for (const Squeeze &squeeze : kSqueezes) {
        SCOPED_TRACE(squeeze.name);
        if (squeeze.options.maxCursors == 1 && squeeze.options.checkpointInterval == 0) {
            continue;  // restarts for every image row: right, but quadratic
        }
        Service service(s.compressed, squeeze.options);
        std::array<uint32_t, 7> next{};
        EXPECT_TRUE(s.order.ReadRows(service, s.reference, 0, 300, next));
        ExpectWithinLimits(service, squeeze.options);
    }
}

// A save point taken with a tell leaves a checkpoint at every cursor the
// reading used: returning to it inflates nothing but the rows read.
TEST(InflateService, AReturnToATellResumesWithoutInflatingAgain) {
    const InterlacedStream &s = LargeInterlacedStream();
    InflateOptions options;
    options.threads = 1;  // the cursors alone: no worker inflates ahead
    Service service(s.compressed, options);
    std::array<uint32_t, 7> next{};
    const uint32_t saved = s.order.height * 9 / 10;
    ASSERT_TRUE(s.order.ReadRows(service, s.reference, 0, saved, next));
    StreamTell(service.stream);
    std::array<uint32_t, 7> atSavePoint = next;
    ASSERT_TRUE(s.order.ReadRows(service, s.reference, saved, s.order.height, next));
    for (uint32_t row : {saved, saved + 1, saved + 2, saved + 3, saved + 4}) {
        SCOPED_TRACE("image row " + std::to_string(row));
        next = atSavePoint;
        uint64_t before = service.report->bytesInflated;
        ASSERT_TRUE(s.order.ReadRows(service, s.reference, saved, row + 1, next));
        uint64_t rowBytes = 0;
        for (int pass = 0; pass < 7; ++pass) {
            rowBytes += (next[pass] - atSavePoint[pass]) * s.order.rowLength[pass];
        }
        EXPECT_EQ(service.report->bytesInflated - before, rowBytes);
    }
}

// Rows of a plain image, read in order to the end: afterwards, a read
// anywhere before costs at most one checkpoint interval of inflating.
TEST(InflateService, ABackwardReadCostsAtMostOneCheckpointInterval) {
    const uint64_t row = 20001;
    const uint64_t rows = 450;  // 9 MB
    Bytes compressed =
        Deflate(MakeContent(Content::kImageLike, row * rows, 11), 6, Z_DEFAULT_STRATEGY);
    Reference reference = WholeInflate(compressed);
    const uint64_t interval = 512 * KiB;
    // What the cursors cost; working ahead inflates beyond what is asked.
    InflateOptions options = Options(8, interval, 4 * MiB);
    options.workAhead = false;
    Service service(compressed, options);
    for (uint64_t r = 0; r < rows; ++r) {
        ASSERT_TRUE(CheckRead(service, reference, r * row, static_cast<int32_t>(row)));
    }
    EXPECT_EQ(service.report->thinned, 0u);
    std::mt19937 random(5);
    for (int i = 0; i < 40; ++i) {
        uint64_t r = random() % rows;
        SCOPED_TRACE("row " + std::to_string(r));
        uint64_t before = service.report->bytesInflated;
        ASSERT_TRUE(CheckRead(service, reference, r * row, static_cast<int32_t>(row)));
        EXPECT_LE(service.report->bytesInflated - before, interval + row);
    }
}

// Checkpoints thinned to a small budget during a long sweep: the budget
// holds, and a return near the farthest point stays within an interval.
TEST(InflateService, ThinnedCheckpointsKeepTheBudgetAndTheRecentPast) {
    const uint64_t row = 10001;
    const uint64_t rows = 900;  // 9 MB, 140 intervals
    Bytes compressed =
        Deflate(MakeContent(Content::kImageLike, row * rows, 13), 6, Z_DEFAULT_STRATEGY);
    Reference reference = WholeInflate(compressed);
    const uint64_t interval = 64 * KiB;
    const size_t budget = 640 * KiB;  // about 15 checkpoints of zlib's
    // What the cursors cost; working ahead inflates beyond what is asked.
    InflateOptions options = Options(8, interval, budget);
    options.workAhead = false;
    Service service(compressed, options);
    for (uint64_t r = 0; r < rows; ++r) {
        ASSERT_TRUE(CheckRead(service, reference, r * row, static_cast<int32_t>(row)));
    }
    EXPECT_GT(service.report->thinned, 100u);
    EXPECT_LE(service.report->peakCheckpointMemory, budget);
    for (uint64_t back : {1u, 3u, 7u, 12u}) {
        uint64_t r = rows - back;
        uint64_t before = service.report->bytesInflated;
        ASSERT_TRUE(CheckRead(service, reference, r * row, static_cast<int32_t>(row)));
        EXPECT_LE(service.report->bytesInflated - before, interval + row);
    }
    // Far back it costs more, but never a restart from the start.
    uint64_t before = service.report->bytesInflated;
    ASSERT_TRUE(CheckRead(service, reference, rows / 2 * row, static_cast<int32_t>(row)));
    EXPECT_LT(service.report->bytesInflated - before, rows / 2 * row / 2);
    EXPECT_EQ(service.report->rewinds, 0u);
}

// Reads at increasing positions with far gaps clone the cursor they leave;
// a reader that skips forward at every read gets only a few clones for free.
TEST(InflateService, ClonesArePaidForByTheInflatingTheySave) {
    const uint64_t size = 4 * MiB;
    Bytes compressed = Deflate(MakeContent(Content::kImageLike, size, 17), 6, Z_DEFAULT_STRATEGY);
    Reference reference = WholeInflate(compressed);
    Service service(compressed, InflateOptions{});
    for (uint64_t at = 0; at + 100 < size; at += 1000) {
        ASSERT_TRUE(CheckRead(service, reference, at, 100));
    }
    // 16 free, then one per 64 KiB inflated.
    EXPECT_LE(service.report->clones, 16u + size / (64 * KiB));
    EXPECT_EQ(service.report->bytesInflated, size - size % 1000 + 100);
}

// A source that cannot seek: reads in order need no seek and succeed; a
// backward read, which must read compressed data again, fails and delivers
// nothing.
TEST(InflateService, WithoutSeeksOnlyReadsInOrderSucceed) {
    const uint64_t row = 10001;
    const uint64_t rows = 100;
    Bytes compressed =
        Deflate(MakeContent(Content::kImageLike, row * rows, 19), 6, Z_DEFAULT_STRATEGY);
    Reference reference = WholeInflate(compressed);
    Service service(compressed, Options(8, 64 * KiB, 4 * MiB));
    service.source.refuseSeeks = true;
    for (uint64_t r = 0; r < rows; ++r) {
        ASSERT_TRUE(CheckRead(service, reference, r * row, static_cast<int32_t>(row)));
    }
    EXPECT_EQ(service.source.seeks, 0u);
    ReadOutcome back = service.ReadAt(rows / 2 * row, static_cast<int32_t>(row));
    EXPECT_NE(back.result, 0);
    EXPECT_TRUE(back.bytes.empty());
    EXPECT_EQ(service.report->failure,
              "the compressed image data cannot be read again (the file cannot be sought to it)");
}

}  // namespace
}  // namespace hosttest
