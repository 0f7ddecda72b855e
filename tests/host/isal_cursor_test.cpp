// The ISA-L inflate cursor against zlib's own inflate, the independent
// reference: on random streams (every level and strategy, small windows,
// flushes), on the image data of PngSuite, and on damaged and cut-short
// copies of them. Whatever the input and however the output is asked for,
// the cursor's bytes are zlib's bytes, it ends cleanly exactly where zlib
// does, it fails (with a reason) everywhere else, it never writes more than
// it is asked for, and its clones go on exactly like the original.
//
// It stops where zlib stops, with one exception: ISA-L accepts a block whose
// Huffman code lengths leave codes unused (zlib: "invalid literal/lengths
// set", "invalid distances set"), so on such damage it may deliver bytes
// decoded with that code before it fails, at the Adler-32 check at the
// latest. Nothing it delivers comes from outside the data (a distance too
// far back is cut off where zlib stops).
#include "inflate/isal_cursor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "inflate/compressed_source.h"
#include "inflate_reference.h"
#include "module/driver.h"
#include "module/stream_object.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::CompressedSource;
using pngfilter::host::CursorStatus;
using pngfilter::host::InflateCursor;
using pngfilter::host::MakeIsalCursor;
using pngfilter::host::MakeZlibCursor;

// What zlib's inflate makes of a stream, given all of it at once.
struct Reference {
    Bytes bytes;
    bool ended = false;   // Z_STREAM_END; otherwise damaged or cut short
    std::string message;  // zlib's reason when damaged
    // Damage that ISA-L reads past (see the top of this file).
    bool IncompleteCode() const {
        return message == "invalid literal/lengths set" || message == "invalid distances set";
    }
};

Reference ZlibReference(const Bytes &compressed) {
    Reference reference;
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    zs.next_in = const_cast<Bytef *>(compressed.data());
    zs.avail_in = static_cast<uInt>(compressed.size());
    uint8_t buffer[4096];
    for (;;) {
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        int rc = inflate(&zs, Z_NO_FLUSH);
        reference.bytes.insert(reference.bytes.end(), buffer, zs.next_out);
        if (rc == Z_STREAM_END) {
            reference.ended = true;
            break;
        }
        if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
            reference.message = zs.msg != nullptr ? zs.msg : "";
            break;  // damaged, or the input ran out
        }
    }
    inflateEnd(&zs);
    return reference;
}

// Everything a cursor yields when asked in pieces of the given sizes (used
// in turn); out has guard bytes behind every piece that must stay untouched.
struct Drained {
    Bytes bytes;
    CursorStatus last = CursorStatus::kOk;
    std::string failure;
};

void DrainInto(InflateCursor &cursor, const std::vector<size_t> &pieces, Drained &drained,
               size_t limit = SIZE_MAX) {
    constexpr size_t kGuard = 64;
    size_t turn = 0;
    while (drained.bytes.size() < limit) {
        size_t piece = std::min(pieces[turn++ % pieces.size()], limit - drained.bytes.size());
        Bytes out(piece + kGuard, 0xA5);
        size_t produced = 12345;
        uint64_t before = cursor.Position();
        drained.last = cursor.Produce(out.data(), piece, &produced);
        ASSERT_LE(produced, piece);
        ASSERT_EQ(cursor.Position(), before + produced);
        for (size_t i = piece; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xA5) << "written beyond the piece asked for";
        }
        drained.bytes.insert(drained.bytes.end(), out.begin(), out.begin() + produced);
        if (drained.last != CursorStatus::kOk) {
            break;
        }
        if (!cursor.Failure().empty() && drained.last == CursorStatus::kOk) {
            ASSERT_EQ(produced, piece);  // damage just behind a whole piece: next call fails
        }
    }
    drained.failure = cursor.Failure();
}

// The cursor's bytes and ending must agree with zlib's.
void ExpectLikeZlib(const Drained &drained, const Reference &reference) {
    size_t common = std::min(drained.bytes.size(), reference.bytes.size());
    ASSERT_TRUE(std::equal(drained.bytes.begin(), drained.bytes.begin() + static_cast<long>(common),
                           reference.bytes.begin()))
        << "bytes differ from zlib's";
    if (drained.bytes.size() > reference.bytes.size()) {
        ASSERT_TRUE(reference.IncompleteCode())
            << "more bytes than zlib makes, which stopped with: " << reference.message;
    }
    if (reference.ended) {
        EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
        EXPECT_EQ(drained.bytes.size(), reference.bytes.size());
        EXPECT_EQ(drained.failure, "");
    } else {
        EXPECT_EQ(drained.last, CursorStatus::kFailed);
        EXPECT_NE(drained.failure, "");
        // The failure comes where zlib's does, after every byte zlib makes.
        if (!reference.IncompleteCode()) {
            EXPECT_EQ(drained.bytes.size(), reference.bytes.size()) << reference.message;
        }
    }
}

void CheckStream(const Bytes &compressed, const std::vector<size_t> &pieces) {
    Reference reference = ZlibReference(compressed);
    ChunkLikeSource source(compressed);
    CompressedSource shared(source.Handle());
    auto cursor = MakeIsalCursor(shared);
    Drained drained;
    DrainInto(*cursor, pieces, drained);
    ExpectLikeZlib(drained, reference);
    // Once failed, failed for good.
    if (drained.last == CursorStatus::kFailed) {
        uint8_t byte = 0;
        size_t produced = 7;
        EXPECT_EQ(cursor->Produce(&byte, 1, &produced), CursorStatus::kFailed);
        EXPECT_EQ(produced, 0u);
    }
}

Bytes Deflate(const Bytes &data, int level, int strategy, int windowBits, size_t flushEvery) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) +
              64 * (data.size() / std::max<size_t>(flushEvery, 1) + 1));
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        size_t step = std::min(flushEvery, data.size() - at);
        zs.next_in = const_cast<Bytef *>(data.data() + at);
        zs.avail_in = static_cast<uInt>(step);
        at += step;
        int flush = at == data.size()       ? Z_FINISH
                    : (at / flushEvery) % 2 ? Z_SYNC_FLUSH
                                            : Z_FULL_FLUSH;
        EXPECT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    } while (at < data.size());
    if (data.empty()) {
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Data of several characters: noise, long runs, text-like repetition, and
// rows of a smooth picture behind filter bytes.
Bytes SampleData(std::mt19937 &random, size_t size) {
    Bytes data(size);
    switch (random() % 4) {
        case 0:
            for (uint8_t &b : data) b = static_cast<uint8_t>(random());
            break;
        case 1:
            for (size_t i = 0; i < size;) {
                size_t run = 1 + random() % 300;
                uint8_t value = static_cast<uint8_t>(random() % 4);
                for (; run > 0 && i < size; --run) data[i++] = value;
            }
            break;
        case 2: {
            static const char kWords[] = "the filter reads rows of the image data ";
            for (size_t i = 0; i < size; ++i) {
                data[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 97) % (sizeof kWords - 1)]);
            }
            break;
        }
        default:
            for (size_t i = 0; i < size; ++i) {
                data[i] = i % 301 == 0 ? static_cast<uint8_t>(random() % 5)
                                       : static_cast<uint8_t>((i / 3 + i % 301) + random() % 3);
            }
            break;
    }
    return data;
}

Bytes RandomStream(std::mt19937 &random) {
    static const size_t kSizes[] = {0, 1, 2, 100, 4096, 33000, 70000, 250000};
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    size_t size = kSizes[random() % std::size(kSizes)];
    size = size > 2 ? size - random() % (size / 2) : size;
    Bytes data = SampleData(random, size);
    int level = static_cast<int>(random() % 10);
    int strategy = kStrategies[random() % std::size(kStrategies)];
    int windowBits = 9 + static_cast<int>(random() % 7);
    size_t flushEvery = random() % 3 == 0 ? 1 + random() % 20000 : SIZE_MAX;
    return Deflate(data, level, strategy, windowBits, flushEvery);
}

std::vector<size_t> RandomPieces(std::mt19937 &random) {
    switch (random() % 5) {
        case 0: return {1};
        case 1: return {7, 1, 300};
        case 2: return {12001};  // a row of a 4000-pixel RGB image and its filter byte
        case 3: return {1 << 20};
        default: return {1 + random() % 5000, 1 + random() % 70000, 1 + random() % 30};
    }
}

// The concatenated IDAT data of a PNG file.
Bytes ImageData(const Bytes &png) {
    Bytes idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) |
                          (uint32_t{png[at + 2]} << 8) | png[at + 3];
        if (length > png.size() - at - 12) break;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), png.begin() + static_cast<long>(at + 8),
                        png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    return idat;
}

std::vector<Bytes> RealStreams() {
    std::vector<Bytes> streams;
    for (const std::string &name : PngSuiteNames()) {
        Bytes idat = ImageData(ReadFileBytes(PngSuiteFile(name)));
        if (!idat.empty()) streams.push_back(std::move(idat));
    }
    return streams;
}

// A copy with one kind of damage at a random place.
Bytes Damage(std::mt19937 &random, Bytes stream) {
    if (stream.empty()) return stream;
    size_t at = random() % stream.size();
    switch (random() % 5) {
        case 0: stream[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 1: stream[at] = static_cast<uint8_t>(random()); break;
        case 2:
            std::fill(
                stream.begin() + static_cast<long>(at),
                stream.begin() + static_cast<long>(std::min(stream.size(), at + 1 + random() % 50)),
                uint8_t{0});
            break;
        case 3: stream[random() % std::min<size_t>(stream.size(), 2)] ^= 0x10; break;  // header
        default:
            stream[stream.size() - 1 - random() % std::min<size_t>(stream.size(), 4)] ^= 0x01;
            break;  // Adler-32
    }
    return stream;
}

TEST(IsalCursor, RandomStreamsInflateLikeZlib) {
    std::mt19937 random(20261231);
    for (int i = 0; i < 300; ++i) {
        Bytes stream = RandomStream(random);
        SCOPED_TRACE("stream " + std::to_string(i) + " of " + std::to_string(stream.size()) +
                     " bytes");
        CheckStream(stream, RandomPieces(random));
    }
}

TEST(IsalCursor, PngSuiteImageDataInflatesLikeZlib) {
    std::vector<Bytes> streams = RealStreams();
    ASSERT_GT(streams.size(), 100u);
    std::mt19937 random(7);
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("PngSuite stream " + std::to_string(i));
        CheckStream(streams[i], RandomPieces(random));
    }
}

TEST(IsalCursor, DamagedStreamsNeverGoBeyondZlib) {
    std::mt19937 random(99);
    std::vector<Bytes> streams = RealStreams();
    for (int i = 0; i < 60; ++i) streams.push_back(RandomStream(random));
    for (size_t i = 0; i < streams.size(); ++i) {
        for (int variant = 0; variant < 12; ++variant) {
            Bytes damaged = Damage(random, streams[i]);
            SCOPED_TRACE("stream " + std::to_string(i) + " variant " + std::to_string(variant));
            CheckStream(damaged, RandomPieces(random));
        }
    }
}

TEST(IsalCursor, CutShortStreamsFailAndKeepTheirBytes) {
    std::mt19937 random(5);
    Bytes small = Deflate(SampleData(random, 3000), 6, Z_DEFAULT_STRATEGY, 15, SIZE_MAX);
    for (size_t length = 0; length < small.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(small.size()));
        CheckStream(Bytes(small.begin(), small.begin() + static_cast<long>(length)), {64});
    }
    for (int i = 0; i < 60; ++i) {
        Bytes stream = RandomStream(random);
        if (stream.size() < 8) continue;
        for (size_t cut : {stream.size() - 1, stream.size() - 4, stream.size() - 5,
                           static_cast<size_t>(random() % stream.size())}) {
            SCOPED_TRACE("random stream cut at " + std::to_string(cut));
            CheckStream(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                        RandomPieces(random));
        }
    }
}

TEST(IsalCursor, RefusesWhatZlibRefusesInZlibsWords) {
    Bytes good = Deflate(Bytes(1000, 7), 6, Z_DEFAULT_STRATEGY, 15, SIZE_MAX);
    struct Case {
        uint8_t cmf, flg;
        const char *why;
    };
    for (Case c :
         {Case{0x78, 0x9d, "incorrect header check"},
          Case{0x77, 0x85, "unknown compression method"}, Case{0x88, 0x98, "invalid window size"},
          Case{0x78, 0xbb, "a preset dictionary"}}) {
        SCOPED_TRACE(c.why);
        Bytes stream = good;
        stream[0] = c.cmf;
        stream[1] = c.flg;
        ChunkLikeSource source(stream);
        CompressedSource shared(source.Handle());
        auto cursor = MakeIsalCursor(shared);
        Drained drained;
        DrainInto(*cursor, {4096}, drained);
        EXPECT_EQ(drained.last, CursorStatus::kFailed);
        EXPECT_EQ(drained.bytes.size(), 0u);
        EXPECT_NE(drained.failure.find(c.why), std::string::npos) << drained.failure;
        // zlib's cursor says the same.
        ChunkLikeSource zlibSource(stream);
        CompressedSource zlibShared(zlibSource.Handle());
        auto zlibCursor = MakeZlibCursor(zlibShared);
        Drained zlibDrained;
        DrainInto(*zlibCursor, {4096}, zlibDrained);
        if (std::string(c.why) != "a preset dictionary") {
            EXPECT_EQ(drained.failure, zlibDrained.failure);
        }
    }
}

TEST(IsalCursor, AnEmptySourceIsCutShort) {
    ChunkLikeSource source({});
    CompressedSource shared(source.Handle());
    auto cursor = MakeIsalCursor(shared);
    EXPECT_EQ(cursor->Failure(), "");
    uint8_t byte = 0;
    size_t produced = 9;
    EXPECT_EQ(cursor->Produce(&byte, 0, &produced), CursorStatus::kOk);  // nothing asked
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(cursor->Produce(&byte, 1, &produced), CursorStatus::kFailed);
    EXPECT_EQ(produced, 0u);
    EXPECT_NE(cursor->Failure().find("stops before the image is complete"), std::string::npos);
}

TEST(IsalCursor, ClonesGoOnExactlyLikeTheOriginal) {
    std::mt19937 random(3);
    std::vector<Bytes> streams = {
        Deflate(SampleData(random, 400000), 9, Z_DEFAULT_STRATEGY, 15, SIZE_MAX),
        Deflate(SampleData(random, 300000), 1, Z_RLE, 15, 50000)};
    for (const Bytes &stream : streams) {
        Reference reference = ZlibReference(stream);
        ASSERT_TRUE(reference.ended);
        for (bool withInput : {true, false}) {
            for (size_t at : {size_t{0}, size_t{1}, size_t{40000}, size_t{123457}}) {
                SCOPED_TRACE("clone at " + std::to_string(at) +
                             (withInput ? " with input" : " without input"));
                ChunkLikeSource source(stream);
                CompressedSource shared(source.Handle());
                auto original = MakeIsalCursor(shared);
                Drained first;
                DrainInto(*original, {4096}, first, at);
                ASSERT_EQ(first.bytes.size(), at);
                auto clone = original->Clone(withInput);
                EXPECT_EQ(clone->Position(), at);
                EXPECT_GT(clone->MemoryUse(), size_t{65536});
                // The two take turns on the shared source.
                Drained fromOriginal = first, fromClone = first;
                while (fromOriginal.last == CursorStatus::kOk ||
                       fromClone.last == CursorStatus::kOk) {
                    if (fromOriginal.last == CursorStatus::kOk) {
                        DrainInto(*original, {30001}, fromOriginal,
                                  fromOriginal.bytes.size() + 30001);
                    }
                    if (fromClone.last == CursorStatus::kOk) {
                        DrainInto(*clone, {777, 20000}, fromClone, fromClone.bytes.size() + 50000);
                    }
                }
                ExpectLikeZlib(fromOriginal, reference);
                ExpectLikeZlib(fromClone, reference);
                // A clone of a clone, made at the end, ends at once.
                auto late = clone->Clone(false);
                uint8_t byte = 0;
                size_t produced = 5;
                EXPECT_EQ(late->Produce(&byte, 1, &produced), CursorStatus::kEnd);
                EXPECT_EQ(produced, 0u);
            }
        }
    }
}

// Short reads (rows of a small image) are served from bytes the cursor
// inflated ahead. A clone made anywhere inside them, with or without input,
// goes on where the original stands, and damage or a cut beyond them shows
// only after every byte zlib makes, whatever size the reads have by then.
TEST(IsalCursor, ShortReadsCloneAndFailLikeZlib) {
    std::mt19937 random(16);
    const Bytes coded = Deflate(SampleData(random, 150000), 6, Z_DEFAULT_STRATEGY, 15, SIZE_MAX);
    Bytes flipped = coded;
    flipped[coded.size() / 2] ^= 0x08;
    const Bytes cut(coded.begin(), coded.begin() + static_cast<long>(coded.size() * 3 / 4));
    Bytes badAdler = coded;
    badAdler.back() ^= 0x01;
    struct Case {
        const char *what;
        const Bytes &stream;
        std::vector<size_t> before, after;  // the reads before the clone, and after
        size_t cloneAt;
        bool damaged;
    };
    const Case cases[] = {
        {"rows of 257 bytes", coded, {257}, {257}, 257 * 7, false},
        {"single bytes, then rows", coded, {1}, {75, 3}, 1000, false},
        {"rows, then one large read", coded, {75}, {1 << 20}, 75 * 300 + 5, false},
        {"rows meeting damage", flipped, {257}, {257}, 257 * 100, true},
        {"rows meeting the cut", cut, {300, 1}, {300}, 40001, true},
        {"rows meeting a wrong Adler-32", badAdler, {257}, {100, 2}, 120001, true},
    };
    for (const Case &c : cases) {
        Reference reference = ZlibReference(c.stream);
        ASSERT_GT(reference.bytes.size(), c.cloneAt) << c.what;
        ASSERT_EQ(reference.ended, !c.damaged) << c.what;
        for (bool withInput : {true, false}) {
            SCOPED_TRACE(std::string(c.what) +
                         (withInput ? ", clone with input" : ", clone without"));
            ChunkLikeSource source(c.stream);
            CompressedSource shared(source.Handle());
            auto original = MakeIsalCursor(shared);
            Drained first;
            DrainInto(*original, c.before, first, c.cloneAt);
            ASSERT_EQ(first.bytes.size(), c.cloneAt);
            auto clone = original->Clone(withInput);
            EXPECT_EQ(clone->Position(), c.cloneAt);
            EXPECT_EQ(clone->Failure(), "");
            Drained fromClone = first;
            for (size_t turn = 0; fromClone.last == CursorStatus::kOk; ++turn) {
                size_t piece = c.after[turn % c.after.size()];
                DrainInto(*clone, {piece}, fromClone, fromClone.bytes.size() + piece);
                // Damage the cursor inflated ahead to is not its failure yet.
                if (fromClone.bytes.size() < reference.bytes.size()) {
                    ASSERT_EQ(fromClone.failure, "") << "at " << fromClone.bytes.size();
                }
            }
            ExpectLikeZlib(fromClone, reference);
            EXPECT_EQ(clone->Position(), fromClone.bytes.size());
            DrainInto(*original, c.before, first);
            ExpectLikeZlib(first, reference);
            EXPECT_EQ(original->Position(), first.bytes.size());
        }
    }
}

// Stored stretches of every length interleaved with coded ones whose matches
// reach back into them; level switches as an encoder makes them. Stored
// bytes take their own path around ISA-L, which must keep its window and
// Adler-32 for what follows.
Bytes StoredAndCoded(const Bytes &data, const std::vector<size_t> &stretches) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 0), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 1024 * stretches.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        size_t step = std::min(stretches[i % stretches.size()], data.size() - at);
        EXPECT_EQ(deflateParams(&zs, i % 2 == 0 ? 0 : 9, Z_DEFAULT_STRATEGY), Z_OK);
        zs.next_in = const_cast<Bytef *>(data.data() + at);
        zs.avail_in = static_cast<uInt>(step);
        at += step;
        EXPECT_NE(deflate(&zs, at == data.size() ? Z_FINISH : Z_BLOCK), Z_STREAM_ERROR);
    }
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(IsalCursor, StoredBlocksAmongCodedOnesInflateLikeZlib) {
    std::mt19937 random(15);
    // A pattern that repeats every 20000 bytes, so coded blocks find matches
    // up to 32 KiB back, into the stored data before them.
    Bytes pattern = SampleData(random, 20000);
    Bytes data;
    while (data.size() < 600000) data.insert(data.end(), pattern.begin(), pattern.end());
    const std::vector<std::vector<size_t>> stretchSets = {
        {100, 5000}, {30000, 40000}, {70000, 2000}, {200000, 33000}, {1, 65535, 65536, 7}};
    const std::vector<std::vector<size_t>> pieceSets = {
        {1}, {6001}, {40000}, {1 << 20}, {7, 65536}};
    for (size_t s = 0; s < stretchSets.size(); ++s) {
        Bytes stream = StoredAndCoded(data, stretchSets[s]);
        Reference reference = ZlibReference(stream);
        ASSERT_TRUE(reference.ended);
        for (size_t p = 0; p < pieceSets.size(); ++p) {
            SCOPED_TRACE("stretches " + std::to_string(s) + ", pieces " + std::to_string(p));
            CheckStream(stream, pieceSets[p]);
        }
        {
            // Read once: a wrong Adler-32 would hand over to zlib, which
            // reads the data again from its start.
            ChunkLikeSource source(stream);
            CompressedSource shared(source.Handle());
            auto cursor = MakeIsalCursor(shared);
            Drained drained;
            DrainInto(*cursor, {6001}, drained);
            ExpectLikeZlib(drained, reference);
            EXPECT_EQ(shared.BytesRead(), stream.size());
        }
        // Clones made inside stored blocks go on like the original.
        for (size_t at : {size_t{50}, size_t{70001}, size_t{250000}}) {
            SCOPED_TRACE("stretches " + std::to_string(s) + ", clone at " + std::to_string(at));
            ChunkLikeSource source(stream);
            CompressedSource shared(source.Handle());
            auto original = MakeIsalCursor(shared);
            Drained first;
            DrainInto(*original, {6001}, first, at);
            auto clone = original->Clone(false);
            Drained rest = first;
            DrainInto(*clone, {6001}, rest);
            ExpectLikeZlib(rest, reference);
            DrainInto(*original, {3000}, first);
            ExpectLikeZlib(first, reference);
        }
    }
    // Damage inside a stored block's data shows only in the Adler-32: the
    // bytes go out as they are and the stream fails at its end, as zlib's.
    Bytes stream = StoredAndCoded(data, {200000, 33000});
    stream[1000] ^= 0x40;
    CheckStream(stream, {6001});
}

// The whole path: every PngSuite image delivers the same rows through the
// module with ISA-L as the host's inflater as with zlib.
TEST(IsalCursor, PngSuiteDeliversTheSameRowsAsWithZlib) {
    using Inflater = pngfilter::host::InflateOptions::Inflater;
    for (const std::string &name : PngSuiteNames()) {
        SCOPED_TRACE(name);
        pngfilter::host::DecodeResult withZlib, withIsal;
        Bytes zlibRows = DeliveredRows(PngSuiteFile(name), Inflater::kZlib, &withZlib);
        Bytes isalRows = DeliveredRows(PngSuiteFile(name), Inflater::kIsal, &withIsal);
        EXPECT_EQ(withIsal.status, withZlib.status);
        EXPECT_EQ(withIsal.rowsDelivered, withZlib.rowsDelivered);
        EXPECT_EQ(isalRows, zlibRows);
    }
}

}  // namespace
}  // namespace hosttest
