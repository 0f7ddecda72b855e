// The decoded stream of request 19 over a source in memory that behaves like
// the filter's IDAT chunk stream: a read past its end delivers what is left
// and fails with -9.
#include "inflate/inflate_stream.h"

#include <gtest/gtest.h>

#include "stream_calls.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::HandleStreamRequest;
using pngfilter::host::InflateReport;
using pngfilter::host::RequestContext;
using pngfilter::host::StreamObject;

// The tests pass its Handle() to the open block, so the stream under test pulls compressed bytes
// through these four calls. Read, Seek and Tell share one cursor, position_, which never exceeds
// data_.size().
class MemorySource final : public StreamObject {
public:
    explicit MemorySource(Bytes data) : data_(std::move(data)) {}
    uint32_t rewinds = 0;  // seeks to the start

protected:
    int32_t Close() override { return 0; }
    int32_t Read(void *buffer, int32_t count, uint32_t *got) override {
        // The subtraction cannot wrap, because Read and Seek both keep position_ at or below the
        // size.
        size_t n = std::min(static_cast<size_t>(count), data_.size() - position_);
        std::copy_n(data_.begin() + static_cast<long>(position_), n,
                    static_cast<uint8_t *>(buffer));
        position_ += n;
        *got = static_cast<uint32_t>(n);
        // The count in *got is set before the failure is returned, so a caller can still use a
        // short read: with 10 bytes left and 16 asked for, 10 are copied and the result is -9.
        // Asking for exactly 10 returns 0.
        return n < static_cast<size_t>(count) ? -9 : 0;
    }
    int32_t Seek(uint16_t origin, int32_t offset) override {
        // An offset equal to the size is accepted; the next non-empty read then delivers nothing
        // and fails. A refused seek changes neither the cursor nor the count.
        if (origin != 0 || offset < 0 || static_cast<size_t>(offset) > data_.size()) {
            return -9;  // the decoded stream seeks only from the start
        }
        rewinds += offset == 0 ? 1 : 0;
        position_ = static_cast<size_t>(offset);
        return 0;
    }
    int32_t Tell(uint32_t *position) override {
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

private:
    Bytes data_;
    size_t position_ = 0;
};

// A fixed seed makes the bytes the same on each run, so a test can compare against its own copy.
Bytes Decoded(size_t size) {
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t &b : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// The range from to from + count must lie inside bytes; nothing here checks it.
Bytes Slice(const Bytes &bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(from + count));
}

// A decoded stream opened through the request routine, as the filter opens it.
struct Opened {
    explicit Opened(Bytes compressed) : source(std::move(compressed)) {
        // The context ends with this constructor. The report is held by a shared_ptr, so the tests
        // can go on reading it afterwards.
        RequestContext context;
        report = context.Report();
        StreamOpenBlock block{source.Handle(), {0, 1, 0, 0, 0}};
        // A fatal ASSERT cannot be used in a constructor, hence EXPECT.
        EXPECT_EQ(HandleStreamRequest(&stream, STREAM_REQUEST_DECODED, &block, 1), 0);
    }
    // The body runs before the members are destroyed, so source is still alive while the stream
    // closes. A test that closes the stream itself must set it to null first.
    ~Opened() {
        if (stream != nullptr) {
            StreamClose(stream);
        }
    }
    ReadOutcome ReadAt(uint32_t position, int32_t count) {
        EXPECT_EQ(StreamSeek(stream, 0, static_cast<int32_t>(position)), 0);
        return StreamRead(stream, count);
    }

    MemorySource source;
    HostStream *stream = nullptr;
    std::shared_ptr<InflateReport> report;
};

TEST(InflateStream, ASeekOnlyRecordsThePosition) {
    Opened d(Zlib(Decoded(100000)));
    ASSERT_EQ(StreamSeek(d.stream, 0, 90000), 0);
    ASSERT_EQ(StreamSeek(d.stream, 1, -5000), 0);
    EXPECT_EQ(StreamTell(d.stream), 85000u);
    EXPECT_EQ(d.report->bytesInflated, 0u);
    // Origin 1 counts from the current position: 85000 - 90000 is below zero.
    EXPECT_EQ(StreamSeek(d.stream, 1, -90000), -1);  // before the start: refused, unchanged
    EXPECT_EQ(StreamTell(d.stream), 85000u);
    ASSERT_EQ(StreamSeek(d.stream, 0, -2), 0);  // an unsigned position: 4 GiB - 2
    EXPECT_EQ(StreamTell(d.stream), 0xFFFFFFFEu);
    EXPECT_EQ(d.report->bytesInflated, 0u);
}

// Rows read at increasing positions with gaps between them: each byte is
// inflated once, nothing beyond the last byte asked for, no rewind.
TEST(InflateStream, IncreasingReadsNeverInflateTheSameBytesTwice) {
    Bytes plain = Decoded(300000);
    Opened d(Zlib(plain));
    struct Read {
        uint32_t position;
        int32_t count;
    };
    // The second and fourth reads start where the one before ended; the third and fifth skip
    // bytes, the last one 125000 of them (75001 to 200001).
    for (Read r : {Read{0, 10}, Read{10, 1}, Read{5000, 70000}, Read{75000, 1}, Read{200001, 3}}) {
        SCOPED_TRACE("read of " + std::to_string(r.count) + " at " + std::to_string(r.position));
        ReadOutcome read = d.ReadAt(r.position, r.count);
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(read.bytes, Slice(plain, r.position, static_cast<size_t>(r.count)));
        // Skipped bytes are inflated and counted too, so the total equals the end of the read:
        // 5000 + 70000 gives 75000.
        EXPECT_EQ(d.report->bytesInflated, r.position + static_cast<uint32_t>(r.count));
        EXPECT_EQ(StreamTell(d.stream), r.position + static_cast<uint32_t>(r.count));
    }
    EXPECT_EQ(d.report->rewinds, 0u);
    EXPECT_EQ(d.source.rewinds, 0u);
}

TEST(InflateStream, ABackwardReadInflatesAgainFromTheStart) {
    Bytes plain = Decoded(50000);
    Opened d(Zlib(plain));
    ASSERT_EQ(d.ReadAt(40000, 100).bytes, Slice(plain, 40000, 100));
    ReadOutcome back = d.ReadAt(1000, 200);
    EXPECT_EQ(back.result, 0);
    EXPECT_EQ(back.bytes, Slice(plain, 1000, 200));
    EXPECT_EQ(d.source.rewinds, 1u);
    EXPECT_EQ(d.report->rewinds, 1u);
    // The count adds up over both passes: 40000 + 100 for the first, then 1000 + 200 from the
    // start again.
    EXPECT_EQ(d.report->bytesInflated, 40100u + 1200u);
}

TEST(InflateStream, ReadsPastTheEndOfTheDataDeliverWhatIsThere) {
    Bytes plain = Decoded(1000);
    Opened d(Zlib(plain));
    ReadOutcome tail = d.ReadAt(990, 50);
    // Unlike the source, the decoded stream reports success for a short read at the proper end of
    // its data.
    EXPECT_EQ(tail.result, 0);
    EXPECT_EQ(tail.bytes, Slice(plain, 990, 10));
    ReadOutcome beyond = d.ReadAt(5000, 10);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.bytes.empty());
}

// Stored blocks of 1000 bytes: the damage (a wrong length check in the third
// block) lies at decoded position 2000; the data before it stays readable.
TEST(InflateStream, ReadsPastDamagedDataFailAndInventNothing) {
    Bytes plain = Decoded(5000);
    Bytes damaged = StoredZlib(plain, 1000);
    // After the 2-byte zlib header each block takes 5 header bytes and 1000 of data, so block 3
    // starts at 2012. Its type byte and 2-byte LEN come first, which puts NLEN at 2015; one
    // flipped bit stops it being the complement of LEN.
    damaged[2 + 2 * 1005 + 3] ^= 0x01;  // NLEN of block 3
    Opened d(damaged);
    EXPECT_EQ(d.ReadAt(0, 1500).bytes, Slice(plain, 0, 1500));
    // Asks for 1500 to 2500 across the damage at 2000, so 500 good bytes arrive together with the
    // failure.
    ReadOutcome across = d.ReadAt(1500, 1000);
    EXPECT_NE(across.result, 0);
    EXPECT_EQ(across.bytes, Slice(plain, 1500, 500));
    EXPECT_NE(d.ReadAt(3000, 10).result, 0);
    EXPECT_EQ(d.report->failure,
              "the compressed image data is damaged (invalid stored block lengths)");
    // Going backwards restarts the inflating, so the earlier failure does not stick to data before
    // the damage.
    ReadOutcome before = d.ReadAt(100, 10);  // back before the damage: still fine
    EXPECT_EQ(before.result, 0);
    EXPECT_EQ(before.bytes, Slice(plain, 100, 10));
}

TEST(InflateStream, ReadsPastCutShortDataFail) {
    Bytes plain = Decoded(5000);
    Bytes whole = StoredZlib(plain, 1000);
    // The header, one whole block, the second block's 5 header bytes and 600 of its data: 1000 +
    // 600 decoded bytes.
    Bytes cut(whole.begin(), whole.begin() + 2 + 1005 + 5 + 600);  // 1600 decoded bytes
    Opened d(cut);
    EXPECT_EQ(d.ReadAt(1000, 600).bytes, Slice(plain, 1000, 600));
    // Starts before the previous read's end at 1600, so it inflates again from the start, then
    // runs out 100 bytes in.
    ReadOutcome past = d.ReadAt(1500, 200);
    EXPECT_NE(past.result, 0);
    EXPECT_EQ(past.bytes, Slice(plain, 1500, 100));
    EXPECT_EQ(d.report->failure,
              "the compressed image data stops before the image is complete (the file may be "
              "truncated)");
}

TEST(InflateStream, CloseThroughSlotZeroEndsTheStream) {
    Opened d(Zlib(Decoded(10)));
    EXPECT_EQ(StreamClose(d.stream), 0);
    // Keeps ~Opened from closing the stream a second time.
    d.stream = nullptr;
    EXPECT_TRUE(d.report->closed);
}

TEST(InflateStream, TheRequestRoutineRefusesWhatItDoesNotOffer) {
    MemorySource source(Zlib(Decoded(10)));
    // A valid block, so that in the first case only the request code can cause the refusal.
    StreamOpenBlock good{source.Handle(), {0, 1, 0, 0, 0}};
    StreamOpenBlock noSource{nullptr, {0, 1, 0, 0, 0}};
    struct Case {
        uint32_t code;
        StreamOpenBlock *block;
        const char *refusal;
    };
    for (const Case &c : {Case{18, &good, "request 18 is not one this host offers"},
                          Case{19, &noSource, "the request named no source stream"},
                          Case{19, nullptr, "the request named no source stream"}}) {
        // A new context for each case, so a refusal text cannot carry over from the one before.
        RequestContext context;
        HostStream *stream = nullptr;
        EXPECT_NE(HandleStreamRequest(&stream, c.code, c.block, 1), 0);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(context.Report()->refusal, c.refusal);
    }
}

}  // namespace
}  // namespace hosttest
