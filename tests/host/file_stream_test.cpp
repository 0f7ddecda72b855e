/*
 * Runs file streams over temporary files and checks what reads, seeks and failed opens report.
 * Expected bytes come from a computed pattern, sliced with the same end-of-file clamping that a
 * read should show. Most calls go through the stream's handle, which carries one current position
 * from call to call, so the order of steps within a test matters.
 */
#include "module/file_stream.h"

#include <gtest/gtest.h>

#include "module/host_error.h"
#include "stream_calls.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::FileStream;
using pngfilter::host::HostError;

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte
        // 256 is 1, so data taken 256 bytes off is noticed.
        bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    }
    return bytes;
}

Bytes Slice(const Bytes &bytes, size_t from, size_t count) {
    // Clamping the start first keeps the subtraction on the next line from wrapping below zero; a
    // start past the end gives an empty slice.
    from = std::min(from, bytes.size());
    count = std::min(count, bytes.size() - from);
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(from + count));
}

// Reads of every size against a small buffer: within it, across its end,
// larger than it, and at the end of the file.
TEST(FileStream, ReadsDeliverTheFileWhateverTheirSize) {
    TempDir dir;
    Bytes content = Pattern(1000);
    auto stream = FileStream::Open(dir.Write("f", content), 16);
    HostStream *s = stream->Handle();
    size_t at = 0;
    // The first three reads end exactly at byte 16, the buffer size passed to Open. The last
    // starts at 707 and asks for 400, but only 293 bytes remain.
    for (int32_t count : {1, 7, 8, 15, 16, 17, 40, 3, 100, 500, 400}) {
        SCOPED_TRACE("read of " + std::to_string(count) + " at " + std::to_string(at));
        ReadOutcome read = StreamRead(s, count);
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(read.bytes, Slice(content, at, static_cast<size_t>(count)));
        at = std::min(at + static_cast<size_t>(count), content.size());
        EXPECT_EQ(StreamTell(s), at);
    }
}

TEST(FileStream, SmallReadsShareOneSystemCall) {
    TempDir dir;
    auto stream = FileStream::Open(dir.Write("f", Pattern(8000)));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(StreamRead(stream->Handle(), 8).bytes.size(), 8u);
    }
    EXPECT_LE(stream->SystemReads(), 2u);
}

TEST(FileStream, SeeksFromTheStartAndFromTheCurrentPosition) {
    TempDir dir;
    Bytes content = Pattern(300);
    auto stream = FileStream::Open(dir.Write("f", content), 32);
    HostStream *s = stream->Handle();
    struct Step {
        uint16_t origin;
        int32_t offset;
        int32_t result;
        uint32_t position;  // afterwards
    };
    // Each step starts where the previous one left the position: 30 - 31 would be negative, so it
    // is refused and 30 stays. Going past the 300 bytes to 5000 is accepted, while 10 + 0x7FFFFFFF
    // exceeds the signed 32-bit range and is refused.
    const Step steps[] = {
        {0, 100, 0, 100}, {1, 50, 0, 150},         {1, -120, 0, 30}, {1, -31, -1, 30},
        {0, -1, -1, 30},  {2, 0, -1, 30},          {0, 299, 0, 299}, {0, 5000, 0, 5000},
        {0, 10, 0, 10},   {1, 0x7FFFFFFF, -1, 10},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE("seek " + std::to_string(step.origin) + ", " + std::to_string(step.offset));
        // Any nonzero result counts as -1, so the exact failure code is not pinned.
        EXPECT_EQ(StreamSeek(s, step.origin, step.offset) == 0 ? 0 : -1, step.result);
        EXPECT_EQ(StreamTell(s), step.position);
    }
    // Reading bytes 10 to 13 shows that the data follows the reported position, even after the
    // refused last seek.
    EXPECT_EQ(StreamRead(s, 4).bytes, Slice(content, 10, 4));
}

TEST(FileStream, TheEndOfTheFileIsAShortReadNotAFailure) {
    TempDir dir;
    auto stream = FileStream::Open(dir.Write("f", Pattern(10)));
    HostStream *s = stream->Handle();
    ASSERT_EQ(StreamSeek(s, 0, 6), 0);
    ReadOutcome tail = StreamRead(s, 8);
    EXPECT_EQ(tail.result, 0);
    EXPECT_EQ(tail.bytes.size(), 4u);
    ASSERT_EQ(StreamSeek(s, 0, 50), 0);
    ReadOutcome beyond = StreamRead(s, 8);
    EXPECT_EQ(beyond.result, 0);
    EXPECT_TRUE(beyond.bytes.empty());
    for (int32_t count : {0, -5}) {
        ReadOutcome none = StreamRead(s, count);
        EXPECT_EQ(none.result, 0);
        EXPECT_TRUE(none.bytes.empty());
    }
}

TEST(FileStream, AFileThatCannotBeOpenedIsNamedWithTheCause) {
    TempDir dir;
    try {
        FileStream::Open(dir.File("missing.png"));
        FAIL() << "opened a missing file";
    } catch (const HostError &error) {
        EXPECT_EQ(std::string(error.what()),
                  dir.File("missing.png") + ": cannot open the file: No such file or directory");
    }
}

}  // namespace
}  // namespace hosttest
