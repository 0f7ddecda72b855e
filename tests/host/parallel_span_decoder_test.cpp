// One span's decode (the block finder, the decode with the window unknown
// and the plain decode after it) against zlib inflating the whole stream
// block by block, the independent reference: zlib's block boundaries give
// where each decoded byte belongs, so that every symbol a span keeps is
// checked against zlib's byte there (a marker against the byte of the
// window it names), and where a span stops is one of zlib's boundaries. On
// damaged data a span starting at one of zlib's boundaries keeps nothing
// beyond the last boundary zlib reached: it refuses what zlib refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <random>

#include "inflate_reference.h"
#include "parallel_inflate/marker_decoder.h"
#include "parallel_inflate/span_decoder.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::parallel::DecodeSpan;
using pngfilter::host::parallel::kMarker;
using pngfilter::host::parallel::kWindowBytes;
using pngfilter::host::parallel::SpanResult;
using pngfilter::host::parallel::SpanTask;

// zlib's decode of a zlib stream, block by block: its bytes (up to where
// it stops) and, for each block boundary it passed, the output count there.
struct BlockMap {
    Bytes bytes;
    std::map<uint64_t, size_t> boundaries;  // bit of the compressed data -> bytes before it
};

BlockMap ZlibBlocks(const Bytes &stream) {
    BlockMap map;
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    if (stream.size() < 2) return map;
    zs.next_in = const_cast<Bytef *>(stream.data() + 2);
    zs.avail_in = static_cast<uInt>(stream.size() - 2);
    Bytes piece(1 << 16);
    map.boundaries[16] = 0;
    for (;;) {
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        const int rc = inflate(&zs, Z_BLOCK);
        map.bytes.insert(map.bytes.end(), piece.data(), zs.next_out);
        const uint64_t bit = static_cast<uint64_t>(zs.next_in - stream.data()) * 8 -
                             static_cast<uint64_t>(zs.data_type & 63);
        if (rc == Z_STREAM_END || (rc == Z_OK && (zs.data_type & 128) != 0)) {
            map.boundaries[bit] = map.bytes.size();
        }
        if (rc == Z_STREAM_END || (rc != Z_OK) || (zs.avail_in == 0 && zs.avail_out != 0)) break;
    }
    inflateEnd(&zs);
    return map;
}

// Bytes with a geometric spread of values, so that Huffman codes run from
// 1 to 15 bits: codes longer than any decoding table, and many short ones.
Bytes Skewed(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t &byte : data) byte = static_cast<uint8_t>(__builtin_ctz(random() | 1u << 30));
    return data;
}

struct SpanCheck {
    size_t spans = 0;       // spans decoded
    size_t trueStarts = 0;  // of them, spans that began at one of zlib's boundaries
    size_t reachedEnd = 0;  // of those, spans that went on to their end bit or the stream's end
};

// Decodes every span of spanBytes of stream as the parallel cursor cuts
// them, and checks each kept symbol against zlib's.
void CheckSpans(const Bytes &stream, size_t spanBytes, size_t maxBytes,
                SpanCheck *counts = nullptr) {
    const BlockMap zlib = ZlibBlocks(stream);
    SpanCheck local;
    SpanCheck &check = counts != nullptr ? *counts : local;
    for (size_t start = 0; start < stream.size(); start += spanBytes) {
        SCOPED_TRACE("span at " + std::to_string(start));
        SpanTask task;
        task.base = start;
        const size_t end = std::min(stream.size(), start + spanBytes + 128 * 1024);
        task.data.assign(stream.begin() + static_cast<long>(start),
                         stream.begin() + static_cast<long>(end));
        task.knownStart = start == 0;
        task.searchFrom = start == 0 ? 16 : start * 8;
        task.searchTo = task.endBit = (start + spanBytes) * 8;
        task.maxBytes = maxBytes;
        SpanResult result;
        DecodeSpan(task, result);
        ++check.spans;
        if (!result.found) continue;
        const auto from = zlib.boundaries.find(result.start);
        if (from == zlib.boundaries.end()) continue;  // a wrong start: the cursor drops it
        ++check.trueStarts;
        const auto to = zlib.boundaries.find(result.end);
        ASSERT_NE(to, zlib.boundaries.end()) << "stops at bit " << result.end << ", no boundary";
        ASSERT_EQ(to->second - from->second, result.Decoded());
        const size_t at = from->second;
        for (size_t i = 0; i < result.markedCount; ++i) {
            const unsigned symbol = result.Marked()[i];
            if (symbol < kMarker) {
                ASSERT_EQ(symbol, zlib.bytes[at + i]) << "symbol " << i;
                continue;
            }
            const size_t index = symbol - kMarker;
            ASSERT_GE(at + index, kWindowBytes) << "a marker before the stream";
            ASSERT_EQ(zlib.bytes[at + index - kWindowBytes], zlib.bytes[at + i]) << "marker " << i;
        }
        const uint8_t *plain = result.Plain();
        ASSERT_TRUE(std::equal(plain, plain + result.plainCount,
                               zlib.bytes.begin() + static_cast<long>(at + result.markedCount)))
            << "plain bytes differ from zlib's";
        EXPECT_EQ(result.plainAdler, adler32_z(1, plain, result.plainCount));
        if (result.end >= task.endBit || to->second == zlib.bytes.size()) ++check.reachedEnd;
    }
}

struct SpanCase {
    const char *what;
    Bytes data;
    int level;
    int strategy;
    size_t span;
};

TEST(ParallelSpanDecoder, KeepsZlibsBytesFromEveryStartItFinds) {
    const SpanCase cases[] = {
        {"image-like, level 6", MakeContent(Content::kImageLike, 3 << 20, 1), 6, Z_DEFAULT_STRATEGY,
         64 * 1024},
        {"image-like, level 1", MakeContent(Content::kImageLike, 2 << 20, 2), 1, Z_DEFAULT_STRATEGY,
         16 * 1024},
        {"image-like, level 9, filtered", MakeContent(Content::kImageLike, 2 << 20, 3), 9,
         Z_FILTERED, 32 * 1024},
        {"skewed bytes, huffman only (codes up to 15 bits)", Skewed(2 << 20, 4), 6, Z_HUFFMAN_ONLY,
         16 * 1024},
        {"skewed bytes, level 6", Skewed(2 << 20, 5), 6, Z_DEFAULT_STRATEGY, 16 * 1024},
        {"image-like, rle", MakeContent(Content::kImageLike, 1 << 20, 6), 6, Z_RLE, 8 * 1024},
        {"runs", MakeContent(Content::kRuns, 4 << 20, 7), 9, Z_DEFAULT_STRATEGY, 2 * 1024},
        {"fixed blocks", MakeContent(Content::kImageLike, 1 << 20, 8), 6, Z_FIXED, 8 * 1024},
        {"stored", MakeContent(Content::kImageLike, 1 << 20, 9), 0, Z_DEFAULT_STRATEGY, 16 * 1024},
    };
    for (const SpanCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = Deflate(c.data, c.level, c.strategy);
        SpanCheck check;
        CheckSpans(stream, c.span, 16 << 20, &check);
        // Dynamic blocks begin in most spans; where one was found the
        // decode goes on to the span's end, given the room.
        if (c.level != 0 && c.strategy != Z_FIXED && stream.size() > 8 * c.span) {
            EXPECT_GE(check.trueStarts, check.spans / 2);
        }
        EXPECT_EQ(check.reachedEnd, check.trueStarts);
    }
}

TEST(ParallelSpanDecoder, StopsWhereZlibStopsOnDamagedData) {
    std::mt19937 random(21);
    const Bytes streams[] = {
        Deflate(MakeContent(Content::kImageLike, 600000, 11), 6, Z_DEFAULT_STRATEGY),
        Deflate(Skewed(400000, 12), 6, Z_HUFFMAN_ONLY),
    };
    for (const Bytes &clean : streams) {
        for (int variant = 0; variant < 60; ++variant) {
            Bytes stream = clean;
            const size_t at = 2 + random() % (stream.size() - 2);
            if (variant % 2 == 0) {
                stream[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            } else {
                std::fill(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(std::min(stream.size(), at + 24)),
                          uint8_t{0xff});
            }
            SCOPED_TRACE("variant " + std::to_string(variant) + ", damage at " +
                         std::to_string(at));
            CheckSpans(stream, 8 * 1024, 1 << 20);
        }
    }
}

TEST(ParallelSpanDecoder, StopsAtABoundaryWhenTheRoomRunsOut) {
    // Room for less than one span's bytes: what is kept ends at a boundary.
    const Bytes stream =
        Deflate(MakeContent(Content::kImageLike, 1 << 20, 13), 6, Z_DEFAULT_STRATEGY);
    for (size_t room : {size_t{80000}, size_t{150000}, size_t{300000}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        CheckSpans(stream, 64 * 1024, room);
    }
}

}  // namespace
}  // namespace hosttest
