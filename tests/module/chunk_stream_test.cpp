// The IDAT chunk stream: the data of all IDAT chunks read and sought as one
// stream, and the request for the decoded stream.
#include "png/chunk_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include "filter/filter_proc.h"
#include "support/fake_host.h"
#include "support/png_builder.h"

namespace {

using pngfilter::ChunkStream;
using pngfilter::StreamState;
using pngtest::Bytes;
using pngtest::ChunkBytes;
using pngtest::ChunkOptions;
using pngtest::FakeHost;
using pngtest::PngBuilder;
using pngtest::StreamCall;

constexpr int32_t kFailure = PNGFILTER_RESULT_STREAM_FAILED;
constexpr uint32_t kFirstIdat = 33;  // the first IDAT chunk directly follows IHDR

// The IDAT data: bytes 0, 1, 2, ... in chunks of the given sizes.
Bytes IdatFile(const std::vector<size_t> &sizes, const std::vector<Bytes> &between = {}) {
    const size_t total = std::accumulate(sizes.begin(), sizes.end(), size_t{0});
    Bytes data(total);
    std::iota(data.begin(), data.end(), uint8_t{0});
    PngBuilder png;
    png.Ihdr({1, 1, 8, 0});
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0 && i - 1 < between.size()) png.Raw(between[i - 1]);
        png.Idat(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + sizes[i])));
        at += sizes[i];
    }
    return png.Iend().Build();
}

// A stream whose section has run and whose request 19 handed back an empty decoded
// stream, so that the chunk stream is untouched when the test begins.
class Idat {
public:
    explicit Idat(Bytes file) : host(std::move(file)) {
        host.file.ServeRawOnRequest({});
        EXPECT_EQ(host.Open(), 0);
        EXPECT_EQ(host.Section(), 0);
        EXPECT_EQ(host.file.requests().size(), 1u);
        stream = host.file.requests().at(0).source;
        host.file.ResetCounts();
    }

    int32_t Read(int32_t count, Bytes *out = nullptr) {
        Bytes buffer(count > 0 ? count : 1, 0xEE);
        got = 0x5A5A;
        auto read = reinterpret_cast<StreamReadFn>(stream->slots[HOST_STREAM_READ]);
        const int32_t result = read(stream, buffer.data(), count, &got);
        buffer.resize(std::min<size_t>(got, buffer.size()));
        if (out != nullptr) *out = buffer;
        return result;
    }
    int32_t Seek(uint16_t origin, int32_t offset) {
        return reinterpret_cast<StreamSeekFn>(stream->slots[HOST_STREAM_SEEK])(stream, origin,
                                                                               offset);
    }
    uint32_t Tell() {
        uint32_t position = 0xDEAD;
        EXPECT_EQ(
            reinterpret_cast<StreamTellFn>(stream->slots[HOST_STREAM_TELL])(stream, &position), 0);
        return position;
    }
    // The next byte read, or -1 when the read fails.
    int NextByte() {
        Bytes out;
        if (Read(1, &out) != 0 || out.size() != 1) return -1;
        return out[0];
    }
    const ChunkStream &chunk() { return host.state()->chunk; }

    FakeHost host;
    HostStream *stream = nullptr;
    uint32_t got = 0;
};

Bytes Range(uint8_t first, uint8_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

bool SameChunk(const ChunkStream &a, const ChunkStream &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ChunkStreamOpen, RequestsTheDecodedStreamWithItsBlock) {
    Idat idat(IdatFile({10, 5}));
    const pngtest::RequestRecord &request = idat.host.file.requests().at(0);
    StreamState *state = idat.host.state();
    EXPECT_EQ(request.code, 19u);
    EXPECT_EQ(request.one, 1u);
    EXPECT_EQ(request.source, reinterpret_cast<HostStream *>(&state->chunk));
    EXPECT_EQ(request.words, (std::array<uint32_t, 5>{0, 1, 0, 0, 0}));
    EXPECT_EQ(state->decodedStream, idat.host.decoded()->stream());
    EXPECT_EQ(state->idatPos, kFirstIdat);
}

TEST(ChunkStreamOpen, SlotsAreTheFilesWithItsOwnRoutinesInFour) {
    Idat idat(IdatFile({10, 5}));
    const GenericRoutine *own = idat.stream->slots;
    const GenericRoutine *file = idat.host.file.stream()->slots;
    EXPECT_EQ(own[0], reinterpret_cast<GenericRoutine>(&ChunkClose));
    EXPECT_EQ(own[1], reinterpret_cast<GenericRoutine>(&ChunkRead));
    EXPECT_EQ(own[3], reinterpret_cast<GenericRoutine>(&ChunkSeek));
    EXPECT_EQ(own[4], reinterpret_cast<GenericRoutine>(&ChunkTell));
    for (int slot : {2, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(own[slot], file[slot]) << slot;
}

TEST(ChunkStreamOpen, FieldsDescribeTheFirstIdatChunk) {
    Idat idat(IdatFile({10, 5}));
    const ChunkStream &cs = idat.chunk();
    EXPECT_EQ(cs.chunkHost, idat.host.file.stream());
    EXPECT_EQ(cs.chunkDataStart, 41);
    EXPECT_EQ(cs.chunkDataEnd, 51);
    EXPECT_EQ(cs.chunkFilePos, 41);
    EXPECT_EQ(cs.firstDataStart, 41);
    EXPECT_EQ(cs.logicalPos, 0);
    EXPECT_EQ(idat.Tell(), 0u);
}

TEST(ChunkStreamOpen, RefusedRequestGivesMinus5) {
    const uint64_t instanceOnly = pngfilter::LiveBlockCount() + 1;
    {
        FakeHost host(IdatFile({10, 5}));
        host.file.FailRequest(-3);
        ASSERT_EQ(host.Open(), 0);
        EXPECT_EQ(host.Section(), PNGFILTER_RESULT_NO_DECODED_STREAM);
        const StreamState *s = host.state();
        EXPECT_EQ(host.out.Count(OUT_IMAGE_HEADER), 1u);
        EXPECT_EQ(s->idatPos, kFirstIdat);
        EXPECT_EQ(s->chunk.firstDataStart, 41);
        EXPECT_EQ(s->decodedStream, nullptr);
        EXPECT_EQ(s->rowBuf, 0u);
        EXPECT_EQ(s->prevRow, 0u);
        // A read call finds no decoded stream: refused, one status 2.
        host.out.Clear();
        host.Read();
        EXPECT_EQ(host.out.breakStatuses, std::vector<uint32_t>{BREAK_STATUS_NO_ROW});
        EXPECT_TRUE(host.out.rows.empty());
        EXPECT_EQ(host.Close(), 0);
        EXPECT_EQ(pngfilter::LiveBlockCount(), instanceOnly);
    }
}

// Logical behaviour, whatever the cut of the data into chunks.
class ChunkLayouts : public ::testing::TestWithParam<std::vector<size_t>> {};

TEST_P(ChunkLayouts, ReadDeliversTheDataWithoutCrcsOrHeaders) {
    Idat idat(IdatFile(GetParam()));
    Bytes out;
    EXPECT_EQ(idat.Read(12, &out), 0);
    EXPECT_EQ(idat.got, 12u);
    EXPECT_EQ(out, Range(0, 12));
    EXPECT_EQ(idat.Tell(), 12u);
    EXPECT_EQ(idat.chunk().logicalPos, 12);
}

TEST_P(ChunkLayouts, ReadBeyondTheEndDeliversWhatRemainsAndFails) {
    Idat idat(IdatFile(GetParam()));
    Bytes out;
    EXPECT_EQ(idat.Read(20, &out), kFailure);
    EXPECT_EQ(idat.got, 15u);
    EXPECT_EQ(out, Range(0, 15));
    EXPECT_EQ(idat.chunk().logicalPos, 15);
    EXPECT_EQ(idat.NextByte(), -1);
}

TEST_P(ChunkLayouts, ReadsOfEverySizeConcatenate) {
    for (int32_t step = 1; step <= 16; ++step) {
        Idat idat(IdatFile(GetParam()));
        Bytes all, out;
        int32_t result = 0;
        while (result == 0) {
            result = idat.Read(step, &out);
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(result, kFailure) << step;
        EXPECT_EQ(all, Range(0, 15)) << step;
    }
}

TEST_P(ChunkLayouts, SeekFromTheStartReachesEveryPosition) {
    Idat idat(IdatFile(GetParam()));
    for (int32_t position : {12, 0, 14, 5, 10, 9, 11, 1}) {
        EXPECT_EQ(idat.Seek(0, position), 0) << position;
        EXPECT_EQ(idat.Tell(), static_cast<uint32_t>(position));
        EXPECT_EQ(idat.NextByte(), position);
    }
    EXPECT_EQ(idat.Seek(0, 15), 0);  // the end itself
    EXPECT_EQ(idat.NextByte(), -1);
    EXPECT_EQ(idat.Seek(0, 16), kFailure);
}

TEST_P(ChunkLayouts, RelativeSeeksForwardAndBack) {
    Idat idat(IdatFile(GetParam()));
    ASSERT_EQ(idat.Seek(1, 12), 0);
    EXPECT_EQ(idat.Tell(), 12u);
    ASSERT_EQ(idat.Seek(1, -1), 0);
    EXPECT_EQ(idat.NextByte(), 11);
    ASSERT_EQ(idat.Seek(1, -5), 0);  // from 12
    EXPECT_EQ(idat.Tell(), 7u);
    EXPECT_EQ(idat.NextByte(), 7);
    ASSERT_EQ(idat.Seek(1, 0), 0);
    EXPECT_EQ(idat.Tell(), 8u);
    ASSERT_EQ(idat.Seek(1, -8), 0);
    EXPECT_EQ(idat.NextByte(), 0);
    ASSERT_EQ(idat.Seek(1, 13), 0);
    EXPECT_EQ(idat.NextByte(), 14);
}

TEST_P(ChunkLayouts, ShortHostReadsStillDeliverEveryByte) {
    // At most 8 bytes a read: chunk headers come whole, data in pieces.
    Idat idat(IdatFile(GetParam()));
    idat.host.file.SetReadLimit(8);
    Bytes out;
    EXPECT_EQ(idat.Read(15, &out), 0);
    EXPECT_EQ(out, Range(0, 15));
}

INSTANTIATE_TEST_SUITE_P(Cuts, ChunkLayouts,
                         ::testing::Values(std::vector<size_t>{10, 5},
                                           std::vector<size_t>{10, 0, 5},
                                           std::vector<size_t>{0, 10, 5},
                                           std::vector<size_t>{10, 0, 0, 5, 0},
                                           std::vector<size_t>{15}, std::vector<size_t>{3, 7, 1, 4},
                                           std::vector<size_t>(15, 1)));

TEST(ChunkStream, ReadOfExactlyTheFirstChunkStaysInIt) {
    Idat idat(IdatFile({10, 5}));
    Bytes out;
    ASSERT_EQ(idat.Read(10, &out), 0);
    EXPECT_EQ(idat.chunk().chunkFilePos, idat.chunk().chunkDataEnd);
    EXPECT_EQ(idat.chunk().chunkDataStart, 41);
    EXPECT_EQ(idat.NextByte(), 10);
    // Behind the CRC and the next header: 51 + 4 + 8.
    EXPECT_EQ(idat.chunk().chunkDataStart, 63);
    EXPECT_EQ(idat.chunk().chunkDataEnd, 68);
    EXPECT_EQ(idat.chunk().chunkFilePos, 64);
}

TEST(ChunkStream, BackwardSeekWithinTheChunkIsOneSeekOfTheFile) {
    Idat idat(IdatFile({10, 5}));
    ASSERT_EQ(idat.Seek(0, 12), 0);
    idat.host.file.ResetCounts();
    ASSERT_EQ(idat.Seek(1, -1), 0);
    ASSERT_EQ(idat.host.file.calls().size(), 1u);
    const StreamCall &seek = idat.host.file.calls()[0];
    EXPECT_EQ(seek.kind, StreamCall::kSeek);
    EXPECT_EQ(seek.arg1, 1);
    EXPECT_EQ(seek.arg2, -1);
}

TEST(ChunkStream, BackwardSeekOutOfTheChunkRewindsToTheFirst) {
    Idat idat(IdatFile({10, 5}));
    ASSERT_EQ(idat.Seek(0, 12), 0);
    idat.host.file.ResetCounts();
    ASSERT_EQ(idat.Seek(1, -5), 0);
    const StreamCall &first = idat.host.file.calls().at(0);
    EXPECT_EQ(first.kind, StreamCall::kSeek);
    EXPECT_EQ(first.arg1, 0);
    EXPECT_EQ(first.arg2, static_cast<int32_t>(kFirstIdat));
    EXPECT_EQ(idat.chunk().logicalPos, 7);
    EXPECT_EQ(idat.chunk().chunkDataStart, 41);
    EXPECT_EQ(idat.chunk().chunkFilePos, 48);
    EXPECT_EQ(idat.host.file.position(), 48u);
}

// Where the walk from the first chunk leaves the chunk stream for a logical
// target, worked out from the layout alone: in the first chunk whose data
// ends at or behind the target (the first chunk for 0); a position at the end
// of a chunk belongs to that chunk.
struct Landing {
    int64_t dataStart = -1, dataEnd = -1, filePos = -1;
};
Landing WalkedTo(const std::vector<size_t> &sizes, int64_t target) {
    int64_t logical = 0, data = 41;
    for (size_t size : sizes) {
        const int64_t end = logical + static_cast<int64_t>(size);
        if (target == 0 || end >= target) {
            return {data, data + static_cast<int64_t>(size), data + target - logical};
        }
        logical = end;
        data += static_cast<int64_t>(size) + 12;
    }
    return {};
}

struct ManyChunks {
    const char *name;
    std::vector<size_t> sizes;
};

void PrintTo(const ManyChunks &layout, std::ostream *out) {
    *out << layout.name << " (" << layout.sizes.size() << " chunks)";
}

std::vector<size_t> Repeated(std::initializer_list<size_t> pattern, size_t times) {
    std::vector<size_t> sizes;
    for (size_t i = 0; i < times; ++i) sizes.insert(sizes.end(), pattern);
    return sizes;
}

std::vector<size_t> Joined(std::vector<size_t> a, const std::vector<size_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<size_t> SevensWithTwoEmpty() {
    std::vector<size_t> sizes(3000, 7);
    sizes[100] = 0;
    sizes[2000] = 0;
    return sizes;
}

// Seeks of every kind among chunks already met, once the whole data has been
// read and a seek has gone beyond it: each crosses a few chunk headers whatever the number of
// chunks (the index holds 512 entries, thinned to every other one when full), and ends exactly
// where the walk from the first chunk would.
class ChunkIndexSeeks : public ::testing::TestWithParam<ManyChunks> {
protected:
    void SetUp() override {
        sizes = GetParam().sizes;
        total = static_cast<int32_t>(std::accumulate(sizes.begin(), sizes.end(), size_t{0}));
        headerReads = static_cast<uint32_t>(2 * sizes.size() / 512 + 2);
        ReadAllOfAFreshStream();
    }
    void ReadAllOfAFreshStream() {
        idat = std::make_unique<Idat>(IdatFile(sizes));
        ASSERT_EQ(idat->Read(total, &all), 0);
        ASSERT_EQ(all.size(), static_cast<size_t>(total));
        ASSERT_EQ(idat->Seek(1, 1), kFailure);  // meets the empty chunks at the end too
    }
    uint32_t Reads() { return idat->host.file.reads(); }

    // One seek: checked for its result, its cost, where it lands and the
    // bytes read from there.
    void SeekAndCheck(uint16_t origin, int32_t offset, int64_t target) {
        const uint32_t readsBefore = Reads();
        const ChunkStream before = idat->chunk();
        const bool doubtful =
            idat->host.state()->chunkIndexDue == pngfilter::kChunkPositionsDoubtful;
        ASSERT_EQ(idat->Seek(origin, offset), 0) << origin << " " << offset;
        EXPECT_LE(Reads() - readsBefore, headerReads) << origin << " " << offset;
        Landing expected = WalkedTo(sizes, target);
        // Back within the current chunk, down to its first byte, it stays in
        // that chunk: one seek of the file stream.
        if (origin == 1 && offset <= 0 && !doubtful &&
            int64_t{before.chunkFilePos} + offset >= before.chunkDataStart) {
            expected = {before.chunkDataStart, before.chunkDataEnd, before.chunkFilePos + offset};
        }
        const ChunkStream &cs = idat->chunk();
        EXPECT_EQ(cs.chunkDataStart, expected.dataStart) << target;
        EXPECT_EQ(cs.chunkDataEnd, expected.dataEnd) << target;
        EXPECT_EQ(cs.chunkFilePos, expected.filePos) << target;
        ASSERT_EQ(idat->Tell(), static_cast<uint32_t>(target));
        const int32_t count = std::min<int32_t>(20, total - static_cast<int32_t>(target));
        Bytes out;
        ASSERT_EQ(idat->Read(count, &out), 0);
        ASSERT_EQ(out, Bytes(all.begin() + target, all.begin() + target + count));
    }

    void RandomSeeks(uint32_t seed, int trials) {
        std::mt19937 random(seed);
        for (int trial = 0; trial < trials && !HasFatalFailure(); ++trial) {
            const int64_t here = idat->Tell();
            const auto target = static_cast<int32_t>(random() % (static_cast<uint32_t>(total) + 1));
            switch (random() % 3) {
                case 0: SeekAndCheck(0, target, target); break;
                case 1: SeekAndCheck(1, static_cast<int32_t>(target - here), target); break;
                default: {  // a short step, often across a few chunks
                    const int64_t step = static_cast<int64_t>(random() % 64) - 32;
                    const int64_t to = std::clamp<int64_t>(here + step, 0, total);
                    SeekAndCheck(1, static_cast<int32_t>(to - here), to);
                }
            }
        }
    }

    std::vector<size_t> sizes;
    int32_t total = 0;
    std::unique_ptr<Idat> idat;
    Bytes all;
    uint32_t headerReads = 0;
};

TEST_P(ChunkIndexSeeks, LandWhereTheWalkFromTheFirstChunkDoesAfterAFewHeaders) {
    RandomSeeks(7, 200);
    for (int32_t target : {0, 1, total}) SeekAndCheck(0, target, target);
    // Beyond the data: fails after a few headers, and a seek puts it right.
    const uint32_t readsBefore = Reads();
    EXPECT_EQ(idat->Seek(0, total + 1), kFailure);
    EXPECT_LE(Reads() - readsBefore, headerReads + 1);
    SeekAndCheck(0, 1, 1);
}

// A failed file call leaves the positions doubtful; the seeks after it still
// cross only a few headers, from an indexed chunk, and land right.
TEST_P(ChunkIndexSeeks, StayNearTheTargetAfterAFailedFileCall) {
    const std::function<void(pngtest::MemoryFile &)> faults[] = {
        [](pngtest::MemoryFile &file) { file.FailSeek(1); },
        [](pngtest::MemoryFile &file) { file.FailRead(1, -4); },
        [](pngtest::MemoryFile &file) { file.SetReadFault(1, pngtest::ReadFault::Empty()); },
        [](pngtest::MemoryFile &file) { file.FailTell(1, -7); },
    };
    uint32_t seed = 11;
    for (const auto &fault : faults) {
        SCOPED_TRACE(seed);
        if (seed > 11) ReadAllOfAFreshStream();
        idat->host.file.ResetCounts();  // the fault hits the seek's first call of its kind
        fault(idat->host.file);
        idat->Seek(0, total / 2 + 1);  // fails, or leaves its positions doubtful
        RandomSeeks(seed++, 25);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChunkIndexSeeks,
    ::testing::Values(ManyChunks{"SevensWithTwoEmpty", SevensWithTwoEmpty()},
                      ManyChunks{"OneByteEach", std::vector<size_t>(3000, 1)},
                      ManyChunks{"OneByteThenEmpty", Repeated({1, 0}, 2000)},
                      ManyChunks{"EmptyRunThenData", Joined(std::vector<size_t>(12000, 0), {3000})},
                      ManyChunks{"DataThenEmptyRun",
                                 Joined({3000}, std::vector<size_t>(12000, 0))}),
    [](const ::testing::TestParamInfo<ManyChunks> &info) { return info.param.name; });

// Chunks read while positions were doubtful are not indexed then; the first
// seek that walks over them again indexes them, and later seeks among them
// cross a few headers only.
TEST(ChunkStream, ChunksMetWhilePositionsWereDoubtfulAreIndexedWhenWalkedAgain) {
    const std::vector<size_t> sizes(3000, 7);
    const int32_t total = 7 * 3000;
    Idat idat(IdatFile(sizes));
    Bytes out;
    ASSERT_EQ(idat.Read(7 * 100, &out), 0);
    idat.host.file.ResetCounts();
    idat.host.file.FailTell(1);  // while crossing into chunk 100
    EXPECT_EQ(idat.Read(1), -1);
    ASSERT_EQ(idat.Read(total - 7 * 100, &out), 0);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], uint8_t(7 * 100 + i)) << i;

    ASSERT_EQ(idat.Seek(0, total), 0);  // walks the doubtful chunks once
    std::mt19937 random(3);
    for (int trial = 0; trial < 100; ++trial) {
        const auto target = static_cast<int32_t>(7 * 100 + random() % (total - 7 * 100));
        const uint32_t readsBefore = idat.host.file.reads();
        ASSERT_EQ(idat.Seek(0, target), 0);
        EXPECT_LE(idat.host.file.reads() - readsBefore, 2 * 3000 / 512 + 2u) << target;
        EXPECT_EQ(idat.NextByte(), uint8_t(target)) << target;
    }
}

// A file stream whose tell reports a chunk's data before the end of the
// chunk before it is not a file: the crossing fails instead of walking on
// (a stream that also stood still would keep it going for ever).
TEST(ChunkStream, CrossingWhoseTellGoesBackFails) {
    Idat idat(IdatFile({10, 5}));
    HostStream *file = idat.host.file.stream();
    file->slots[HOST_STREAM_TELL] =
        reinterpret_cast<GenericRoutine>(+[](HostStream *, uint32_t *position) -> int32_t {
            *position = 41;  // the first chunk's data, whatever the position
            return 0;
        });
    EXPECT_EQ(idat.Read(12), kFailure);
    EXPECT_EQ(idat.got, 10u);
}

TEST(ChunkStream, RefusedArgumentsChangeNothing) {
    Idat idat(IdatFile({10, 5}));
    ASSERT_EQ(idat.Seek(0, 12), 0);
    const ChunkStream before = idat.chunk();
    idat.host.file.ResetCounts();
    EXPECT_EQ(idat.Seek(0, -1), kFailure);
    EXPECT_EQ(idat.Seek(0, INT32_MIN), kFailure);
    for (uint16_t origin : {2, 3, 0xFFFF}) EXPECT_EQ(idat.Seek(origin, -3), 0);
    for (int32_t count : {0, -1, INT32_MIN}) {
        EXPECT_EQ(idat.Read(count), 0);
        EXPECT_EQ(idat.got, 0u);
    }
    EXPECT_TRUE(SameChunk(idat.chunk(), before));
    EXPECT_TRUE(idat.host.file.calls().empty());
    EXPECT_EQ(idat.NextByte(), 12);
}

TEST(ChunkStream, TellAndCloseOnlyReport) {
    Idat idat(IdatFile({10, 5}));
    ASSERT_EQ(idat.Seek(0, 13), 0);
    const ChunkStream before = idat.chunk();
    idat.host.file.ResetCounts();
    auto close = reinterpret_cast<StreamCloseFn>(idat.stream->slots[HOST_STREAM_CLOSE]);
    EXPECT_EQ(close(idat.stream), 0);
    EXPECT_EQ(idat.Tell(), 13u);
    EXPECT_TRUE(SameChunk(idat.chunk(), before));
    EXPECT_TRUE(idat.host.file.calls().empty());
    EXPECT_EQ(idat.host.file.closes(), 0u);
}

TEST(ChunkStream, ChunkOtherThanIdatEndsTheData) {
    Idat idat(IdatFile({10, 5}, {ChunkBytes("tEXt", Bytes(3, 't'))}));
    Bytes out;
    EXPECT_EQ(idat.Read(12, &out), kFailure);
    EXPECT_EQ(out, Range(0, 10));
    // The fields still describe the last IDAT chunk.
    EXPECT_EQ(idat.chunk().chunkDataStart, 41);
    EXPECT_EQ(idat.chunk().chunkDataEnd, 51);
    EXPECT_EQ(idat.chunk().logicalPos, 10);
    EXPECT_EQ(idat.Seek(1, 2), kFailure);
    // A seek from the start makes the stream consistent again.
    EXPECT_EQ(idat.Seek(0, 3), 0);
    EXPECT_EQ(idat.NextByte(), 3);
}

// After -9 at the end of the data the positions are doubtful: every later
// read goes to its logical position first, so a chunk after the image data
// whose bytes look like an IDAT chunk's header is never read as image data.
TEST(ChunkStream, ReadsAfterTheEndOfTheDataStayAtTheEnd) {
    // Past the failed crossing the file stands at the tEXt data; a crossing
    // from there skips 4 bytes and finds "IDAT" of length 3.
    const Bytes text = {'a', 'b', 'c', 'd', 0, 0, 0, 3, 'I', 'D', 'A', 'T', 0xEE, 0xEE, 0xEE};
    Idat idat(PngBuilder()
                  .Ihdr({1, 1, 8, 0})
                  .Idat(Range(0, 10))
                  .Raw(ChunkBytes("tEXt", text))
                  .Iend()
                  .Build());
    Bytes out;
    EXPECT_EQ(idat.Read(12, &out), kFailure);
    EXPECT_EQ(out, Range(0, 10));
    for (int32_t count : {3, 1, 8}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(idat.Read(count, &out), kFailure);
        EXPECT_EQ(idat.got, 0u);
        EXPECT_EQ(idat.Tell(), 10u);
    }
    EXPECT_EQ(idat.Seek(0, 3), 0);
    EXPECT_EQ(idat.NextByte(), 3);
}

TEST(ChunkStream, HeaderThatCannotBeReadWholeEndsTheData) {
    Bytes file = IdatFile({10});
    file.resize(file.size() - 12 + 5);  // IEND cut 5 bytes into its header
    Idat idat(file);
    EXPECT_EQ(idat.Read(11), kFailure);
    EXPECT_EQ(idat.got, 10u);
}

TEST(ChunkStream, FailedFileReadWithinAChunkIsPassedOn) {
    Idat idat(IdatFile({10, 5}));
    idat.host.file.SetReadFault(1, pngtest::ReadFault{-4, 3, 0});
    Bytes out;
    EXPECT_EQ(idat.Read(5, &out), -4);
    EXPECT_EQ(out, Range(0, 3));
    EXPECT_EQ(idat.chunk().logicalPos, 3);
    EXPECT_EQ(idat.chunk().chunkFilePos, 44);
    EXPECT_EQ(idat.NextByte(), 3);
}

TEST(ChunkStream, SuccessWithoutBytesInsideAChunkFails) {
    // The file ends 6 bytes into a chunk of 10.
    Bytes truncated = IdatFile({10});
    truncated.resize(41 + 6);
    Idat cut(truncated);
    EXPECT_EQ(cut.Read(8), kFailure);
    EXPECT_EQ(cut.got, 6u);

    // A read that reports success with no bytes, in the second chunk.
    Idat empty(IdatFile({10, 5}));
    empty.host.file.SetReadFault(3, pngtest::ReadFault::Empty());  // data, header, data
    EXPECT_EQ(empty.Read(12), kFailure);
    EXPECT_EQ(empty.got, 10u);
}

TEST(ChunkStream, CountsReportedAboveTheCountAskedAreTheCountAsked) {
    Idat idat(IdatFile({10, 5}));
    idat.host.file.SetReadFault(1, pngtest::ReadFault::OverReport(50));
    Bytes out;
    EXPECT_EQ(idat.Read(4, &out), 0);
    EXPECT_EQ(idat.got, 4u);
    EXPECT_EQ(idat.chunk().logicalPos, 4);
    EXPECT_EQ(idat.NextByte(), 4);
    // Across a boundary: the read of the first chunk's rest over-reports.
    Idat across(IdatFile({10, 5}));
    across.host.file.SetReadFault(1, pngtest::ReadFault::OverReport(50));
    EXPECT_EQ(across.Read(12, &out), 0);
    EXPECT_EQ(out, Range(0, 12));
}

TEST(ChunkStream, FailedForwardSeekAdvancesNothing) {
    Idat idat(IdatFile({10, 5}));
    const ChunkStream before = idat.chunk();
    idat.host.file.FailSeek(1, -6);
    EXPECT_EQ(idat.Seek(1, 3), -6);
    EXPECT_TRUE(SameChunk(idat.chunk(), before));
}

TEST(ChunkStream, FailedBackwardSeekMovesThePositionsAllTheSame) {
    Idat idat(IdatFile({10, 5}));
    ASSERT_EQ(idat.Seek(1, 6), 0);
    idat.host.file.FailSeek(2, -6);
    EXPECT_EQ(idat.Seek(1, -2), -6);
    EXPECT_EQ(idat.chunk().logicalPos, 4);
    EXPECT_EQ(idat.chunk().chunkFilePos, 45);
}

TEST(ChunkStream, FailedTellWhileCrossingIsTheResult) {
    Idat idat(IdatFile({10, 5}));
    idat.host.file.FailTell(1, -7);
    EXPECT_EQ(idat.Read(12), -7);
    EXPECT_EQ(idat.got, 10u);
}

TEST(ChunkStream, IdatLengthAbove2GiBMetWhileCrossingFails) {
    Idat idat(IdatFile({10, 5}));
    // Overwrite the second chunk's length field (at 41 + 10 + 4).
    idat.host.file.PlaceAt(55, pngtest::Be32(0x80000000u));
    EXPECT_EQ(idat.Read(12), kFailure);
    EXPECT_EQ(idat.got, 10u);
    EXPECT_EQ(idat.Seek(0, 11), kFailure);
}

TEST(ChunkStream, ChunkReachingBeyond2GiBMetWhileCrossingFails) {
    // A first IDAT chunk of 0x7FFFFF00 bytes; the second (0x100 bytes) would end
    // beyond 2^31 - 1.
    const uint32_t first = 0x7FFFFF00u;
    Bytes head = PngBuilder().Ihdr({1, 1, 8, 0}).Build();
    const Bytes idatHeader = pngtest::Concat({pngtest::Be32(first), {'I', 'D', 'A', 'T'}});
    head.insert(head.end(), idatHeader.begin(), idatHeader.end());
    FakeHost host(head);
    const uint64_t second = 41 + uint64_t{first} + 4;
    host.file.PlaceAt(second, ChunkBytes("IDAT", Bytes(0x100, 7)));
    host.file.ServeRawOnRequest({});
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    HostStream *stream = host.file.requests().at(0).source;
    EXPECT_EQ(ChunkSeek(stream, 0, static_cast<int32_t>(first)), 0);
    uint8_t byte = 0;
    uint32_t got = 9;
    EXPECT_EQ(ChunkRead(stream, &byte, 1, &got), kFailure);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ChunkSeek(stream, 1, 1), kFailure);
}

struct InflateCase {
    int level;
    std::vector<size_t> sizes;
    uint32_t readSize;
};

class InflatedThroughTheChunkStream : public ::testing::TestWithParam<InflateCase> {};

TEST_P(InflatedThroughTheChunkStream, DecodedStreamHoldsTheFilteredData) {
    const InflateCase &c = GetParam();
    // A 16 x 16 8-bit grey image: 16 rows of a filter byte and 16 samples.
    Bytes filtered;
    for (int r = 0; r < 16; ++r) {
        filtered.push_back(0);
        for (int x = 0; x < 16; ++x) filtered.push_back(static_cast<uint8_t>(r * 31 + x * x));
    }
    const Bytes compressed = pngtest::Compress(filtered, c.level);
    FakeHost host(PngBuilder().Ihdr({16, 16, 8, 0}).SplitIdat(compressed, c.sizes).Iend().Build());
    host.file.inflateReadSize = c.readSize;
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    EXPECT_EQ(host.decoded()->compressed, compressed);
    EXPECT_EQ(host.decoded()->bytes, filtered);
}

INSTANTIATE_TEST_SUITE_P(Splits, InflatedThroughTheChunkStream,
                         ::testing::Values(InflateCase{6, {}, 4096}, InflateCase{0, {}, 7},
                                           InflateCase{9, {1, 0, 2, 0, 0, 3}, 5},
                                           InflateCase{0, {100, 0, 50}, 64},
                                           InflateCase{1, {0, 0, 1}, 1},
                                           InflateCase{0, std::vector<size_t>(40, 7), 13}));

}  // namespace
