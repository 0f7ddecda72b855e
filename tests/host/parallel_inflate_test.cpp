// The parallel inflate cursor against a whole-buffer zlib inflate, the
// independent reference: on generated streams of every block kind (stored,
// fixed, dynamic) cut into small spans so that back-references cross span
// starts and some spans hold no block start, on the image data of PngSuite
// and of large photos, and on damaged and cut-short copies. Its bytes are
// zlib's bytes exactly, up to the same byte where zlib stops; it ends
// cleanly exactly where zlib does; its clones go on like the original.
// Its workers are one pool for the process: decodes one after another, on
// several threads at once and in a forked child share it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "inflate/compressed_source.h"
#include "inflate_reference.h"
#include "parallel_inflate/parallel_cursor.h"
#include "parallel_inflate/worker_pool.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::CompressedSource;
using pngfilter::host::CountsOf;
using pngfilter::host::CursorStatus;
using pngfilter::host::InflateCursor;
using pngfilter::host::MakeParallelCursor;
using pngfilter::host::ParallelConfig;
using pngfilter::host::ParallelCounts;
using pngfilter::host::parallel::WorkerPool;

ParallelConfig SmallSpans(size_t spanBytes, unsigned threads = 3) {
    ParallelConfig config;
    config.threads = threads;
    config.spanBytes = spanBytes;
    config.chunkBytes = 1 << 20;
    return config;
}

struct Drained {
    Bytes bytes;
    CursorStatus last = CursorStatus::kOk;
    std::string failure;
};

// Asks in pieces of piece bytes, with guard bytes behind each that must
// stay untouched, until the cursor stops or limit bytes came.
void Drain(InflateCursor &cursor, size_t piece, Drained &drained, size_t limit = SIZE_MAX) {
    constexpr size_t kGuard = 16;
    while (drained.bytes.size() < limit) {
        const size_t ask = std::min(piece, limit - drained.bytes.size());
        Bytes out(ask + kGuard, 0x5A);
        size_t produced = 999;
        const uint64_t before = cursor.Position();
        drained.last = cursor.Produce(out.data(), ask, &produced);
        ASSERT_LE(produced, ask);
        ASSERT_EQ(cursor.Position(), before + produced);
        for (size_t i = ask; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "wrote past the piece";
        drained.bytes.insert(drained.bytes.end(), out.begin(), out.begin() + produced);
        if (drained.last != CursorStatus::kOk) break;
    }
    drained.failure = cursor.Failure();
}

void ExpectLikeZlib(const Drained &drained, const Reference &reference) {
    ASSERT_EQ(drained.bytes.size(), reference.bytes.size())
        << "zlib stops elsewhere; failure: " << drained.failure;
    ASSERT_TRUE(drained.bytes == reference.bytes) << "bytes differ from zlib's";
    if (reference.clean) {
        EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
        EXPECT_EQ(drained.failure, "");
    } else {
        EXPECT_EQ(drained.last, CursorStatus::kFailed);
        EXPECT_NE(drained.failure, "");
    }
}

// Returns what the cursor did.
ParallelCounts CheckStream(const Bytes &compressed, const ParallelConfig &config, size_t piece) {
    const Reference reference = WholeInflate(compressed);
    ChunkLikeSource source(compressed);
    CompressedSource shared(source.Handle());
    auto cursor = MakeParallelCursor(shared, config);
    Drained drained;
    Drain(*cursor, piece, drained);
    ExpectLikeZlib(drained, reference);
    return CountsOf(*cursor);
}

// A stream of its own making: zlib with a small window and flushes, so that
// stored, fixed and dynamic blocks follow each other at many places.
Bytes DeflateWith(const Bytes &data, int level, int strategy, size_t flushEvery) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 64 * (data.size() / flushEvery + 2));
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        const size_t step = std::min(flushEvery, data.size() - at);
        zs.next_in = const_cast<Bytef *>(data.data() + at);
        zs.avail_in = static_cast<uInt>(step);
        at += step;
        EXPECT_NE(deflate(&zs, at == data.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
    } while (at < data.size());
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct GeneratedCase {
    const char *what;
    Content content;
    size_t size;
    int level;
    int strategy;
    size_t span;
    bool dynamic;  // dynamic blocks throughout: spans after the first are used
};

// Levels 0 (stored blocks: no block start a trial finds), Z_FIXED (fixed
// blocks only), Z_HUFFMAN_ONLY (no back-references), and dynamic blocks
// with references reaching back across every span start.
const GeneratedCase kGenerated[] = {
    {"image-like, default", Content::kImageLike, 3 << 20, 6, Z_DEFAULT_STRATEGY, 16 * 1024, true},
    {"image-like, level 1", Content::kImageLike, 2 << 20, 1, Z_DEFAULT_STRATEGY, 8 * 1024, true},
    {"image-like, level 9, filtered", Content::kImageLike, 2 << 20, 9, Z_FILTERED, 32 * 1024, true},
    {"image-like, huffman only", Content::kImageLike, 1 << 20, 6, Z_HUFFMAN_ONLY, 4 * 1024, true},
    {"image-like, rle", Content::kImageLike, 1 << 20, 6, Z_RLE, 4 * 1024, true},
    {"image-like, fixed blocks", Content::kImageLike, 1 << 20, 6, Z_FIXED, 4 * 1024, false},
    {"image-like, stored", Content::kImageLike, 1 << 20, 0, Z_DEFAULT_STRATEGY, 16 * 1024, false},
    {"noise", Content::kNoise, 1 << 20, 6, Z_DEFAULT_STRATEGY, 8 * 1024, false},
    {"runs", Content::kRuns, 8 << 20, 9, Z_DEFAULT_STRATEGY, 1024, false},
    {"tiny", Content::kImageLike, 100, 6, Z_DEFAULT_STRATEGY, 1024, false},
    {"empty", Content::kImageLike, 0, 6, Z_DEFAULT_STRATEGY, 1024, false},
};

TEST(ParallelInflate, GeneratedStreamsInflateLikeZlib) {
    uint32_t seed = 1;
    for (const GeneratedCase &c : kGenerated) {
        SCOPED_TRACE(c.what);
        const Bytes data = MakeContent(c.content, c.size, seed++);
        const Bytes stream = Deflate(data, c.level, c.strategy);
        const ParallelCounts counts = CheckStream(stream, SmallSpans(c.span), 65536);
        CheckStream(stream, SmallSpans(c.span, 1), 12001);
        EXPECT_FALSE(counts.handedOver);
        // Spans that begin with a dynamic block are found, and their
        // decodes fit where the one before ended: the workers did most.
        if (c.dynamic) {
            EXPECT_GE(counts.spansTaken, 3u);
            EXPECT_LE(counts.sequentialBytes, c.size / 4);
        }
    }
}

TEST(ParallelInflate, FlushedStreamsMixingBlockKindsInflateLikeZlib) {
    const Bytes data = MakeContent(Content::kImageLike, 1 << 20, 77);
    for (int level : {0, 1, 6}) {
        for (size_t flush : {size_t{777}, size_t{5000}, size_t{40000}}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", flush every " +
                         std::to_string(flush));
            CheckStream(DeflateWith(data, level, Z_DEFAULT_STRATEGY, flush), SmallSpans(4096),
                        30000);
        }
    }
}

// PngSuite, and one large photo of 8 and one of 16 bits per sample where
// the benchmark corpus is built.
std::vector<std::string> RealFiles() {
    std::vector<std::string> files;
    for (const std::string &name : PngSuiteNames()) files.push_back(PngSuiteFile(name));
    const std::filesystem::path photos = std::filesystem::path(INFLATE_CORPUS_DIR) / "bench";
    for (const char *photo : {"photo-rgb8/astronaut.png", "photo-rgb16/coffee-16.png"}) {
        if (std::filesystem::exists(photos / photo)) files.push_back((photos / photo).string());
    }
    return files;
}

TEST(ParallelInflate, RealImageDataInflatesLikeZlib) {
    const std::vector<std::string> files = RealFiles();
    if (files.empty()) GTEST_SKIP() << "PngSuite was not found";
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const Bytes idat = IdatData(ReadFileBytes(file));
        const bool large = idat.size() > (1 << 20);
        CheckStream(idat, large ? ParallelConfig{} : SmallSpans(1024), large ? 1 << 20 : 4096);
    }
}

// One kind of damage at a random place.
Bytes Damage(std::mt19937 &random, Bytes stream) {
    if (stream.size() < 3) return stream;
    const size_t at = 2 + random() % (stream.size() - 2);
    switch (random() % 4) {
        case 0: stream[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1:
            std::fill(stream.begin() + static_cast<long>(at),
                      stream.begin() + static_cast<long>(std::min(stream.size(), at + 40)),
                      uint8_t{0});
            break;
        case 2: stream[random() % 2] ^= 0x04; break;        // header
        default: stream[stream.size() - 1] ^= 0x01; break;  // Adler-32
    }
    return stream;
}

TEST(ParallelInflate, DamagedDataFailsWhereZlibFails) {
    std::mt19937 random(15);
    std::vector<Bytes> streams;
    for (int level : {1, 6, 9}) {
        streams.push_back(
            Deflate(MakeContent(Content::kImageLike, 400000, level), level, Z_DEFAULT_STRATEGY));
    }
    streams.push_back(
        DeflateWith(MakeContent(Content::kImageLike, 300000, 3), 6, Z_DEFAULT_STRATEGY, 3000));
    for (size_t i = 0; i < streams.size(); ++i) {
        for (int variant = 0; variant < 40; ++variant) {
            SCOPED_TRACE("stream " + std::to_string(i) + " variant " + std::to_string(variant));
            CheckStream(Damage(random, streams[i]), SmallSpans(2048), 1 + random() % 70000);
        }
    }
}

// Bits of a deflate stream, least significant first; Huffman codes go
// most significant bit first.
struct BitWriter {
    Bytes bytes;
    unsigned used = 0;
    void Put(uint64_t value, int count) {
        for (int i = 0; i < count; ++i, ++used) {
            if (used % 8 == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | ((value >> i) & 1) << (used % 8));
        }
    }
    void Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Put(code >> i, 1);
    }
};

// zlib decodes the code behind the last byte a call asks for, in the same
// call: a read that ends right before an invalid code gets every byte it
// asked for (and succeeds), the next read fails.
TEST(ParallelInflate, AReadEndingRightBeforeAnInvalidCodeSucceeds) {
    struct Case {
        const char *what;
        size_t literals;
        bool distanceCode30;  // else literal/length code 286
    };
    const Case cases[] = {
        {"one literal, then code 286", 1, false},
        {"300 literals, then code 286", 300, false},
        {"5000 literals, then a distance code 30", 5000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter bits;
        bits.bytes = {0x78, 0x01};
        bits.used = 16;
        bits.Put(1, 1);  // final
        bits.Put(1, 2);  // fixed codes
        for (size_t i = 0; i < c.literals; ++i) bits.Code(0x30 + (i * 7 % 144), 8);
        if (c.distanceCode30) {
            bits.Code(1, 7);   // length 3
            bits.Code(30, 5);  // a distance code zlib refuses
        } else {
            bits.Code(0xC6, 8);  // code 286
        }
        bits.Put(0, 40);
        const Reference reference = WholeInflate(bits.bytes);
        ASSERT_FALSE(reference.clean);
        ASSERT_EQ(reference.bytes.size(), c.literals);
        for (unsigned threads : {1u, 3u}) {
            ChunkLikeSource source(bits.bytes);
            CompressedSource shared(source.Handle());
            auto cursor = MakeParallelCursor(shared, SmallSpans(1024, threads));
            Bytes out(c.literals);
            size_t produced = 0;
            EXPECT_EQ(cursor->Produce(out.data(), out.size(), &produced), CursorStatus::kOk);
            EXPECT_EQ(produced, out.size());
            EXPECT_TRUE(out == reference.bytes);
            EXPECT_EQ(cursor->Produce(out.data(), 1, &produced), CursorStatus::kFailed);
            EXPECT_EQ(produced, 0u);
            EXPECT_NE(cursor->Failure(), "");
        }
    }
}

TEST(ParallelInflate, CutShortDataFailsAndKeepsZlibsBytes) {
    std::mt19937 random(16);
    const Bytes stream =
        Deflate(MakeContent(Content::kImageLike, 300000, 4), 6, Z_DEFAULT_STRATEGY);
    std::vector<size_t> cuts = {
        0, 1, 2, 3, stream.size() - 1, stream.size() - 4, stream.size() - 5};
    for (int i = 0; i < 30; ++i) cuts.push_back(random() % stream.size());
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CheckStream(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                    SmallSpans(2048), 50000);
    }
}

TEST(ParallelInflate, ClonesGoOnExactlyLikeTheOriginal) {
    const Bytes data = MakeContent(Content::kImageLike, 1 << 20, 9);
    const Bytes stream = Deflate(data, 6, Z_DEFAULT_STRATEGY);
    std::mt19937 random(17);
    for (int i = 0; i < 12; ++i) {
        ChunkLikeSource source(stream);
        CompressedSource shared(source.Handle());
        auto cursor = MakeParallelCursor(shared, SmallSpans(8192));
        const size_t at = random() % data.size();
        SCOPED_TRACE("clone at " + std::to_string(at));
        Drained first;
        Drain(*cursor, 10000, first, at);
        auto clone = cursor->Clone(i % 2 == 0);
        ASSERT_EQ(clone->Position(), at);
        Drained original, copy;
        Drain(*cursor, 30000, original);
        Drain(*clone, 7000, copy);
        EXPECT_TRUE(original.bytes == copy.bytes);
        EXPECT_EQ(copy.last, CursorStatus::kEnd) << copy.failure;
        EXPECT_TRUE(std::equal(copy.bytes.begin(), copy.bytes.end(),
                               data.begin() + static_cast<long>(at), data.end()));
    }
}

// The whole path: every PngSuite image (interlaced ones read by several
// cursors, the others in order) and the large photos deliver the same rows
// through the module with the parallel inflater as with zlib.
TEST(ParallelInflate, ImagesDeliverTheSameRowsAsWithZlib) {
    using Inflater = pngfilter::host::InflateOptions::Inflater;
    for (const std::string &file : RealFiles()) {
        SCOPED_TRACE(file);
        pngfilter::host::DecodeResult withZlib, withParallel;
        const Bytes zlibRows = DeliveredRows(file, Inflater::kZlib, &withZlib);
        const Bytes parallelRows = DeliveredRows(file, Inflater::kParallel, &withParallel);
        EXPECT_EQ(withParallel.status, withZlib.status);
        EXPECT_EQ(withParallel.rowsDelivered, withZlib.rowsDelivered);
        EXPECT_TRUE(parallelRows == zlibRows);
    }
}

// The ids of this process's threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// Decodes one after another leave no thread behind and start none while the
// pool has the threads they ask for: it grows to the largest count asked
// (at most 64) and never shrinks.
TEST(ParallelInflate, DecodesOneAfterAnotherShareOnePoolOfThreads) {
    const Bytes stream =
        Deflate(MakeContent(Content::kImageLike, 1 << 20, 31), 6, Z_DEFAULT_STRATEGY);
    struct Step {
        unsigned threads;
        int decodes;
    };
    const Step steps[] = {{3, 1},  {3, 20}, {1, 5},   {2, 5},   {6, 1},
                          {6, 10}, {3, 5},  {100, 1}, {100, 3}, {4, 3}};
    // A sanitizer's own thread starts beside the first other thread.
    std::thread([] {}).join();
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.decodes) + " decodes on " + std::to_string(step.threads) +
                     " threads");
        const unsigned poolBefore = WorkerPool::ThreadsNow();
        const std::set<std::string> before = ThreadIds();
        for (int i = 0; i < step.decodes; ++i) {
            EXPECT_GT(CheckStream(stream, SmallSpans(8192, step.threads), 65536).spansTaken, 0u);
        }
        const unsigned poolAfter = WorkerPool::ThreadsNow();
        EXPECT_EQ(poolAfter, std::max(poolBefore, std::min(step.threads, 64u)));
        const std::set<std::string> after = ThreadIds();
        EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        EXPECT_EQ(after.size() - before.size(), poolAfter - poolBefore);
    }
}

// Cursors on several threads at once each get zlib's bytes, while others
// stop early and go with spans of theirs still queued among the others'.
TEST(ParallelInflate, CursorsOnSeveralThreadsAtOnceEachGetZlibsBytes) {
    std::vector<Bytes> streams;
    std::vector<Reference> references;
    for (uint32_t seed = 40; seed < 44; ++seed) {
        streams.push_back(
            Deflate(MakeContent(Content::kImageLike, 1 << 20, seed), 6, Z_DEFAULT_STRATEGY));
        references.push_back(WholeInflate(streams.back()));
    }
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < streams.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                CheckStream(streams[i], SmallSpans(4096, 2 + i % 3), 20000 + i * 1000);
            }
        });
    }
    for (unsigned i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ParallelConfig config = SmallSpans(4096, 4);
            config.jobsPerThread = 8;
            for (size_t round = 0; round < 10; ++round) {
                ChunkLikeSource source(streams[i]);
                CompressedSource shared(source.Handle());
                auto cursor = MakeParallelCursor(shared, config);
                Drained drained;
                Drain(*cursor, 5000, drained, 5000 + round * 3000);
                EXPECT_TRUE(std::equal(drained.bytes.begin(), drained.bytes.end(),
                                       references[i].bytes.begin()));
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
}

// In a forked child: 0 when a parallel cursor inflates stream to the
// reference's bytes with spans its workers decoded, else what went wrong.
int DecodeInChild(const Bytes &stream, const Reference &reference) {
    ChunkLikeSource source(stream);
    CompressedSource shared(source.Handle());
    auto cursor = MakeParallelCursor(shared, SmallSpans(8192));
    Bytes out(reference.bytes.size() + 1);
    size_t produced = 0;
    if (cursor->Produce(out.data(), out.size(), &produced) != CursorStatus::kEnd) return 1;
    out.resize(produced);
    if (out != reference.bytes) return 2;
    if (CountsOf(*cursor).spansTaken == 0) return 3;
    return 0;
}

// A forked child has none of its parent's threads: its cursors get a pool
// of their own, where the parent's would leave it waiting for ever.
TEST(ParallelInflate, AForkedChildDecodesWithAPoolOfItsOwn) {
    const Bytes stream =
        Deflate(MakeContent(Content::kImageLike, 1 << 20, 50), 6, Z_DEFAULT_STRATEGY);
    const Reference reference = WholeInflate(stream);
    CheckStream(stream, SmallSpans(8192), 65536);
    ASSERT_GT(WorkerPool::ThreadsNow(), 0u);
    std::fflush(nullptr);  // the child's exit would write buffered output again
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(120);  // a child left waiting ends by the signal
        std::exit(DecodeInChild(stream, reference));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: it did not end cleanly, 2: its bytes differ from zlib's, 3: no span came from "
           "a worker";
    CheckStream(stream, SmallSpans(8192), 65536);  // the parent's pool goes on
}

}  // namespace
}  // namespace hosttest
