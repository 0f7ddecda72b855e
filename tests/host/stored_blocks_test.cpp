// Stored (uncompressed) deflate blocks through the inflate cursors and the
// whole host path. A stored block's bytes take a path of their own around
// the inflater (straight from the source into the output, the window and
// the Adler-32 kept by hand), so these cases aim at what that path can get
// wrong: block sizes on either side of the 32 KiB window and of the smallest
// direct read, outputs that end inside a block, coded blocks whose matches
// reach back into stored bytes, damaged lengths, data cut short inside a
// block, IDAT chunk boundaries inside blocks. The expected bytes are the
// data the streams were made from, or zlib's whole-buffer inflate of the
// damaged stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inflate/compressed_source.h"
#include "inflate/inflate_cursor.h"
#include "inflate_reference.h"
#include "test_support.h"
#if defined(PNGFILTER_HAVE_ISAL)
#include "inflate/isal_cursor.h"
#endif

namespace hosttest {
namespace {

using pngfilter::host::CompressedSource;
using pngfilter::host::CursorFactory;
using pngfilter::host::CursorInput;
using pngfilter::host::CursorStatus;

struct NamedCursor {
    const char *name;
    CursorFactory make;
};

std::vector<NamedCursor> Cursors() {
    std::vector<NamedCursor> cursors = {{"zlib", &pngfilter::host::MakeZlibCursor}};
#if defined(PNGFILTER_HAVE_ISAL)
    cursors.push_back({"isal", &pngfilter::host::MakeIsalCursor});
#endif
    return cursors;
}

Drained DrainSource(const NamedCursor &cursor, ChunkLikeSource &source,
                    const std::vector<size_t> &pieces) {
    CompressedSource shared(source.Handle());
    auto inflater = cursor.make(shared);
    Drained drained;
    DrainCursor(*inflater, pieces, drained);
    return drained;
}

Drained DrainStream(const NamedCursor &cursor, const Bytes &stream,
                    const std::vector<size_t> &pieces) {
    ChunkLikeSource source(stream);
    return DrainSource(cursor, source, pieces);
}

std::string Sizes(const std::vector<size_t> &sizes) {
    std::string text;
    for (size_t size : sizes) text.append(text.empty() ? "" : ",").append(std::to_string(size));
    return text;
}

const std::vector<std::vector<size_t>> kPieceSets = {{1000},    {1024},     {6001},         {40000},
                                                     {1 << 20}, {7, 65536}, {1023, 1025, 3}};

// Every cursor, asked in each set of pieces, yields expected and ends.
void ExpectWholeFromEveryCursor(const Bytes &stream, const Bytes &expected,
                                const std::string &label) {
    for (const NamedCursor &cursor : Cursors()) {
        for (const auto &pieces : kPieceSets) {
            SCOPED_TRACE(std::string(cursor.name) + ", " + label + ", pieces " + Sizes(pieces));
            Drained drained = DrainStream(cursor, stream, pieces);
            EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
            EXPECT_TRUE(drained.bytes == expected);
        }
    }
}

TEST(StoredBlocks, OddBlockSizesComeOutWhole) {
    const std::vector<std::vector<size_t>> blockSets = {
        {65535}, {1}, {5, 1023, 1024, 1025}, {32767, 32768, 32769}, {65535, 3, 40000}, {2, 65535}};
    const Bytes data = MakeContent(Content::kNoise, 300000, 11);
    for (const auto &blocks : blockSets) {
        ExpectWholeFromEveryCursor(StoredZlib(data, blocks), data, "blocks " + Sizes(blocks));
    }
    // Byte by byte, on less data.
    const Bytes small(data.begin(), data.begin() + 70000);
    for (const NamedCursor &cursor : Cursors()) {
        SCOPED_TRACE(cursor.name);
        Drained drained = DrainStream(cursor, StoredZlib(small, {40000, 1, 33000}), {1});
        EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
        EXPECT_TRUE(drained.bytes == small);
    }
}

// Raw deflate (no zlib header or check) of tail at level 9 with dictionary
// as the window it starts with.
Bytes RawDeflateWithWindow(const Bytes &dictionary, const Bytes &tail) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size())),
              Z_OK);
    Bytes out(deflateBound(&zs, tail.size()) + 64);
    zs.next_in = const_cast<Bytef *>(tail.data());
    zs.avail_in = static_cast<uInt>(tail.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Stored blocks (none final), then one coded stretch whose matches reach up
// to 32 KiB back into the stored bytes, then the Adler-32 of all of it.
Bytes StoredThenCoded(const Bytes &stored, const std::vector<size_t> &blocks, const Bytes &tail) {
    Bytes stream = {0x78, 0x01};
    Bytes storedBlocks = StoredDeflate(stored, blocks, false);
    stream.insert(stream.end(), storedBlocks.begin(), storedBlocks.end());
    Bytes window(stored.end() - std::min<long>(32768, static_cast<long>(stored.size())),
                 stored.end());
    Bytes coded = RawDeflateWithWindow(window, tail);
    stream.insert(stream.end(), coded.begin(), coded.end());
    Bytes all = stored;
    all.insert(all.end(), tail.begin(), tail.end());
    uint32_t check = static_cast<uint32_t>(adler32(1, all.data(), static_cast<uInt>(all.size())));
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream.push_back(static_cast<uint8_t>(check >> shift));
    }
    return stream;
}

TEST(StoredBlocks, CodedDataAfterThemFindsTheirBytesInTheWindow) {
    const Bytes stored = MakeContent(Content::kNoise, 200000, 5);
    // Pieces of the stored data from up to 32 KiB back, so that every match
    // reaches into it: its last 32 KiB in runs of varying length, backwards.
    Bytes tail;
    for (size_t end = stored.size(), run = 300; end > stored.size() - 32000;
         run = run % 997 + 211) {
        size_t begin = end - std::min(run, end - (stored.size() - 32000));
        tail.insert(tail.end(), stored.begin() + static_cast<long>(begin),
                    stored.begin() + static_cast<long>(end));
        end = begin;
    }
    Bytes expected = stored;
    expected.insert(expected.end(), tail.begin(), tail.end());
    // The last stored blocks shorter than the window, so that it spans several.
    const std::vector<std::vector<size_t>> blockSets = {
        {65535}, {40000, 1000, 20000, 7}, {32768}, {1025}, {65535, 65535, 65535, 3394, 1}};
    for (const auto &blocks : blockSets) {
        const Bytes stream = StoredThenCoded(stored, blocks, tail);
        ASSERT_TRUE(WholeInflate(stream).bytes == expected);
        ExpectWholeFromEveryCursor(stream, expected, "blocks " + Sizes(blocks));
    }
}

// Damage to stored streams: the bytes before it come out as zlib makes them,
// then the cursor fails in zlib's words.
TEST(StoredBlocks, DamageFailsWhereZlibFails) {
    const Bytes data = MakeContent(Content::kImageLike, 200000, 3);
    const Bytes stream = StoredZlib(data, {65535});
    // Offsets of the second block's header and data.
    const size_t header2 = 2 + 5 + 65535;
    const size_t data2 = header2 + 5;
    struct Case {
        const char *what;
        Bytes stream;
        const char *words;
    };
    auto with = [&](size_t at, uint8_t value) {
        Bytes damaged = stream;
        damaged[at] = value;
        return damaged;
    };
    auto cut = [&](size_t length) {
        return Bytes(stream.begin(), stream.begin() + static_cast<long>(length));
    };
    const std::vector<Case> cases = {
        {"NLEN not LEN's complement", with(header2 + 3, stream[header2 + 3] ^ 0x01),
         "invalid stored block lengths"},
        {"LEN and NLEN both changed, LEN beyond the data",
         [&] {
             Bytes damaged = stream;
             size_t last = 2 + 3 * (5 + 65535);  // the last block's header
             damaged[last + 1] = 0xff, damaged[last + 2] = 0xff;
             damaged[last + 3] = 0x00, damaged[last + 4] = 0x00;
             return damaged;
         }(),
         "stops before the image is complete"},
        {"a reserved block type after a stored block", with(header2, 0x06), "invalid block type"},
        {"cut one byte into a block's data", cut(data2 + 1), "stops before the image is complete"},
        {"cut 1024 bytes into a block's data", cut(data2 + 1024),
         "stops before the image is complete"},
        {"cut 40000 bytes into a block's data", cut(data2 + 40000),
         "stops before the image is complete"},
        {"cut inside a block's header", cut(header2 + 3), "stops before the image is complete"},
        {"cut inside the Adler-32", cut(stream.size() - 2), "stops before the image is complete"},
        {"a wrong Adler-32", with(stream.size() - 1, stream.back() ^ 0x80), "incorrect data check"},
        {"a damaged data byte (only the Adler-32 shows it)",
         with(data2 + 100, stream[data2 + 100] ^ 0x10), "incorrect data check"},
    };
    for (const Case &c : cases) {
        const Reference reference = WholeInflate(c.stream);
        ASSERT_FALSE(reference.clean) << c.what;
        for (const NamedCursor &cursor : Cursors()) {
            for (const auto &pieces : kPieceSets) {
                SCOPED_TRACE(std::string(cursor.name) + ": " + c.what + ", pieces " +
                             Sizes(pieces));
                Drained drained = DrainStream(cursor, c.stream, pieces);
                EXPECT_EQ(drained.last, CursorStatus::kFailed);
                EXPECT_NE(drained.failure.find(c.words), std::string::npos) << drained.failure;
                EXPECT_EQ(drained.bytes.size(), reference.bytes.size());
                EXPECT_TRUE(drained.bytes == reference.bytes);
            }
        }
    }
}

// Sources that lie about their reads: short reads that report success cost
// nothing but calls; a read that reports more bytes than it was asked for is
// not trusted, and the data ends where it began: the bytes zlib makes of
// the data before it are delivered, then the cursor fails, inventing
// nothing. The stream is larger than one refill, so that reads of every
// kind (refills, header bytes, block bytes) meet the lie.
TEST(StoredBlocks, LyingSourcesGetNoBytesInvented) {
    const Bytes data = MakeContent(Content::kNoise, 700000, 21);
    const Bytes stream = StoredZlib(data, {65535, 1025});
    for (const NamedCursor &cursor : Cursors()) {
        for (size_t most : {size_t{1}, size_t{5}, size_t{1000}, size_t{70000}}) {
            SCOPED_TRACE(std::string(cursor.name) + ", reads of at most " + std::to_string(most));
            ChunkLikeSource source(stream);
            source.mostPerRead = most;
            Drained drained = DrainSource(cursor, source, {6001});
            EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
            EXPECT_TRUE(drained.bytes == data);
        }
        for (size_t from : {size_t{0}, size_t{3}, size_t{262150}, size_t{400003}}) {
            SCOPED_TRACE(std::string(cursor.name) + ", over-reporting from " +
                         std::to_string(from));
            ChunkLikeSource source(stream);
            source.overReportsFrom = from;
            Drained drained = DrainSource(cursor, source, {6001});
            EXPECT_EQ(drained.last, CursorStatus::kFailed);
            EXPECT_NE(drained.failure.find("stops before the image is complete"), std::string::npos)
                << drained.failure;
            // The data ends where the first lying read began.
            auto lie = std::find_if(source.reads.begin(), source.reads.end(),
                                    [&](const auto &read) { return read.position >= from; });
            ASSERT_NE(lie, source.reads.end());
            const Bytes honest(stream.begin(), stream.begin() + static_cast<long>(lie->position));
            EXPECT_TRUE(drained.bytes == WholeInflate(honest).bytes) << drained.bytes.size();
        }
    }
}

#if defined(PNGFILTER_HAVE_ISAL)
// Row-sized outputs inside long stored blocks: once the cursor knows the data
// is stored, the block bytes go from the source straight into the output,
// not through its input buffer, and every compressed byte is read once.
TEST(StoredBlocks, IsalTakesStoredBytesStraightFromTheSource) {
    const Bytes data = MakeContent(Content::kNoise, 1000000, 8);
    const Bytes stream = StoredZlib(data, {65535});
    ChunkLikeSource source(stream);
    CompressedSource shared(source.Handle());
    auto cursor = pngfilter::host::MakeIsalCursor(shared);
    Drained drained;
    DrainCursor(*cursor, {6001}, drained);
    EXPECT_EQ(drained.last, CursorStatus::kEnd) << drained.failure;
    EXPECT_TRUE(drained.bytes == data);
    EXPECT_EQ(shared.BytesRead(), stream.size());
    ASSERT_FALSE(source.reads.empty());
    size_t buffered = 0;
    for (size_t i = 1; i < source.reads.size(); ++i) {
        if (source.reads[i].asked > 6001) buffered += source.reads[i].asked;
    }
    EXPECT_EQ(buffered, 0u) << "bytes read into the input buffer after the first read";
}
#endif

// The whole path: stored image data cut into IDAT chunks of odd sizes, so
// that chunk boundaries fall inside blocks and block headers, decoded through
// the module with each inflater. Grey rows of 3000 samples are delivered as
// they are stored.
TEST(StoredBlocks, IdatBoundariesInsideBlocksDeliverEveryRow) {
    constexpr uint32_t kWidth = 3000, kHeight = 120;
    Bytes filtered = FilteredRows(kHeight, kWidth);
    Bytes rows;
    for (uint32_t r = 0; r < kHeight; ++r) {
        rows.insert(rows.end(), filtered.begin() + 1 + r * (kWidth + 1),
                    filtered.begin() + (r + 1) * (kWidth + 1));
    }
    struct Case {
        std::vector<size_t> blocks;
        std::vector<size_t> idats;  // the rest in one last chunk
    };
    const std::vector<Case> cases = {
        {{65535}, {1, 5, 4096, 65537}},
        {{1025, 32769}, {7, 6, 100000, 0, 2}},
        {{3000, 3001}, {3002, 3003, 3004}},
        {{65535, 7}, {65542, 1, 1, 1, 65000}},
    };
    TempDir dir;
    using Inflater = pngfilter::host::InflateOptions::Inflater;
    std::vector<Inflater> inflaters = {Inflater::kZlib};
#if defined(PNGFILTER_HAVE_ISAL)
    inflaters.push_back(Inflater::kIsal);
#endif
    for (size_t i = 0; i < cases.size(); ++i) {
        const Bytes stream = StoredZlib(filtered, cases[i].blocks);
        std::vector<Bytes> chunks = {Ihdr(kWidth, kHeight, 8, 0)};
        size_t at = 0;
        for (size_t size : cases[i].idats) {
            size = std::min(size, stream.size() - at);
            chunks.push_back(Chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at),
                                                 stream.begin() + static_cast<long>(at + size))));
            at += size;
        }
        chunks.push_back(
            Chunk("IDAT", Bytes(stream.begin() + static_cast<long>(at), stream.end())));
        chunks.push_back(Chunk("IEND", {}));
        const std::string path = dir.Write("stored" + std::to_string(i) + ".png", PngFile(chunks));
        for (Inflater inflater : inflaters) {
            SCOPED_TRACE("case " + std::to_string(i) +
                         (inflater == Inflater::kZlib ? ", zlib" : ", isal"));
            pngfilter::host::DecodeResult result;
            Bytes delivered = DeliveredRows(path, inflater, &result);
            EXPECT_TRUE(result.Ok()) << result.message;
            EXPECT_EQ(result.rowsDelivered, kHeight);
            EXPECT_TRUE(delivered == rows);
        }
    }
}

}  // namespace
}  // namespace hosttest
