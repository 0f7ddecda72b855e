// The zlib cursor reads the zlib header and the Adler-32 around the deflate
// data itself (zlib inflates the data raw). Against zlib's own wrapped
// inflate of the same bytes: the same bytes, the same clean end, and the
// same refusal in zlib's words, however the output is asked for and
// wherever a clone is made (inside the header, the data or the Adler-32).
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "inflate/compressed_source.h"
#include "inflate/inflate_cursor.h"
#include "inflate_reference.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::CompressedSource;
using pngfilter::host::CursorStatus;
using pngfilter::host::InflateCursor;
using pngfilter::host::MakeZlibCursor;

// The words the cursor must use where zlib's whole inflate stops.
std::string Words(const Reference &reference) {
    return reference.message.empty() ? "stops before the image is complete" : reference.message;
}

void ExpectVerdict(const Drained &drained, const InflateCursor &cursor, const Reference &verdict) {
    EXPECT_TRUE(drained.bytes == verdict.bytes)
        << drained.bytes.size() << " bytes, zlib makes " << verdict.bytes.size();
    if (verdict.clean) {
        EXPECT_EQ(drained.last, CursorStatus::kEnd) << cursor.Failure();
        EXPECT_EQ(cursor.Failure(), "");
    } else {
        EXPECT_EQ(drained.last, CursorStatus::kFailed);
        EXPECT_NE(cursor.Failure().find(Words(verdict)), std::string::npos)
            << cursor.Failure() << " / zlib: " << Words(verdict);
    }
}

TEST(ZlibCursor, WrapperIsCheckedAsZlibChecksIt) {
    const Bytes data = MakeContent(Content::kImageLike, 5000, 4);
    const Bytes good = Zlib(data);
    auto header = [&](uint8_t cmf, uint8_t flg) {
        Bytes stream = good;
        stream[0] = cmf;
        stream[1] = flg;
        return stream;
    };
    auto cut = [&](const Bytes &stream, size_t length) {
        return Bytes(stream.begin(), stream.begin() + static_cast<long>(length));
    };
    Bytes wrongCheck = good;
    ASSERT_GT(wrongCheck.size(), 6u);  // a header, a block and the Adler-32
    wrongCheck[wrongCheck.size() - 3] ^= 0x04;
    struct Case {
        const char *what;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {"intact", good},
        {"header check", header(0x78, 0x9d)},
        {"compression method", header(0x77, 0x85)},
        {"window size", header(0x88, 0x98)},
        {"a dictionary", header(0x78, 0xbb)},
        {"a dictionary, cut inside its identifier", cut(header(0x78, 0xbb), 5)},
        {"empty", {}},
        {"one header byte", cut(good, 1)},
        {"the header alone", cut(good, 2)},
        {"cut inside the Adler-32", cut(good, good.size() - 1)},
        {"cut before the Adler-32", cut(good, good.size() - 4)},
        {"a wrong Adler-32", wrongCheck},
        {"stored, a wrong Adler-32",
         [&] {
             Bytes stream = StoredZlib(data, 1000);
             stream.back() ^= 0x01;
             return stream;
         }()},
        {"data behind the stream", [&] {
             Bytes stream = good;
             stream.insert(stream.end(), {1, 2, 3});
             return stream;
         }()}};
    for (const Case &c : cases) {
        const Reference verdict = WholeInflate(c.stream);
        for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, data.size(), size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            ChunkLikeSource source(c.stream);
            CompressedSource shared(source.Handle());
            auto cursor = MakeZlibCursor(shared);
            Drained drained;
            DrainCursor(*cursor, {piece}, drained);
            ExpectVerdict(drained, *cursor, verdict);
        }
    }
}

// A clone made at any output position, with or without the original's
// input, goes on to zlib's end: the stages around the data travel with it.
TEST(ZlibCursor, ClonesAnywhereGoOnToZlibsEnd) {
    const Bytes data = MakeContent(Content::kNoise, 3000, 9);
    Bytes wrongCheck = Zlib(data);
    wrongCheck.back() ^= 0x10;
    for (const Bytes &stream : {Zlib(data), StoredZlib(data, 700), wrongCheck}) {
        const Reference verdict = WholeInflate(stream);
        for (bool withInput : {false, true}) {
            for (size_t at = 0; at <= data.size();
                 at += at < 10 || at + 10 > data.size() ? 1 : 97) {
                SCOPED_TRACE("clone at " + std::to_string(at) +
                             (withInput ? " with input" : " without"));
                ChunkLikeSource source(stream);
                CompressedSource shared(source.Handle());
                auto original = MakeZlibCursor(shared);
                Drained first;
                DrainCursor(*original, {1}, first, at);
                ASSERT_EQ(first.bytes.size(), at);
                auto clone = original->Clone(withInput);
                Drained rest = first;
                DrainCursor(*clone, {512}, rest);
                ExpectVerdict(rest, *clone, verdict);
                DrainCursor(*original, {4096}, first);
                ExpectVerdict(first, *original, verdict);
            }
        }
    }
}

}  // namespace
}  // namespace hosttest
