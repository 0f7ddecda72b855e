// Faults the fuzz target (fuzz/png_fuzzer.cpp) found, each rebuilt in code as
// the smallest file and host behaviour that shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "support/fake_host.h"
#include "support/png_builder.h"

namespace pngtest {
namespace {

// The IDAT chunk stream as the host's inflater sees it.
class ChunkSource {
public:
    explicit ChunkSource(HostStream *stream) : stream_(stream) {}
    int32_t Read(uint32_t count, Bytes *out) {
        out->assign(count, 0xEE);
        uint32_t got = 0;
        auto read = reinterpret_cast<StreamReadFn>(stream_->slots[HOST_STREAM_READ]);
        const int32_t result = read(stream_, out->data(), int32_t(count), &got);
        out->resize(got);
        return result;
    }
    int32_t Seek(uint16_t origin, int32_t offset) {
        return reinterpret_cast<StreamSeekFn>(stream_->slots[HOST_STREAM_SEEK])(stream_, origin,
                                                                                offset);
    }

private:
    HostStream *stream_;
};

// A tell of the file stream that fails while the chunk stream crosses into
// the second IDAT chunk leaves that chunk's start unknown. The crossing
// reports the failure; a seek from the start must then put the chunk stream
// right again. It used to keep the unknown start in its chunk index, so every
// later seek back into that chunk went to file position -8, which the file
// stream refuses, and took the next eight bytes wherever the file stood as a
// chunk header: here bytes of the image data that look like an IDAT header,
// so the seek "succeeded" and the reads after it delivered other bytes than
// the IDAT data holds, with result 0.
TEST(FuzzFinding, FailedTellWhileCrossingLeavesLaterSeeksRight) {
    Bytes data(128);
    std::iota(data.begin(), data.end(), uint8_t{0});
    const Bytes lookalike = {0, 0, 0, 16, 'I', 'D', 'A', 'T'};  // at logical 110
    std::copy(lookalike.begin(), lookalike.end(), data.begin() + 110);
    const std::vector<uint8_t> png = PngBuilder()
                                         .Ihdr({.width = 1, .height = 1})
                                         .Idat(Bytes(data.begin(), data.begin() + 99))
                                         .Idat(Bytes(data.begin() + 99, data.end()))
                                         .Iend()
                                         .Build();
    FakeHost host(png);
    host.file.ServeRawOnRequest({});  // the test reads the chunk stream itself
    ASSERT_EQ(host.Open(), 0);
    ASSERT_EQ(host.Section(), 0);
    ChunkSource source(host.file.requests().at(0).source);

    host.file.ResetCounts();
    host.file.FailTell(1);  // the tell of the crossing into the second chunk
    Bytes bytes;
    EXPECT_NE(source.Read(110, &bytes), 0);
    EXPECT_EQ(bytes.size(), 99u);

    // From the start, everything reads as it is.
    ASSERT_EQ(source.Seek(0, 0), 0);
    ASSERT_EQ(source.Read(110, &bytes), 0);
    ASSERT_EQ(bytes, Bytes(data.begin(), data.begin() + 110));
    // Back into the second chunk: its bytes, or a failure, never others.
    const int32_t seek = source.Seek(0, 105);
    const int32_t read = source.Read(8, &bytes);
    if (seek == 0 && read == 0) {
        EXPECT_EQ(bytes, Bytes(data.begin() + 105, data.begin() + 113));
    }
}

}  // namespace
}  // namespace pngtest
