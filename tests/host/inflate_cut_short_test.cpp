// Found by fuzz/host_streams_fuzzer.cpp: compressed data that is cut short
// must still yield, read in pieces of any size, every byte that zlib makes of
// it read whole. The cursor used to stop as soon as its input ran dry, while
// zlib still held output it could give from the bits and the match it had
// already taken in, so that small reads lost the last bytes before the cut.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inflate_stream.h"
#include "stream_object.h"

namespace hosttest {
namespace {

using Bytes = std::vector<uint8_t>;
using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;
using pngfilter::host::InflateStream;
using pngfilter::host::StreamObject;

// Compressed data in memory, read the way the IDAT chunk stream reads: a read
// past the end delivers what is left and fails.
class CutSource final : public StreamObject {
public:
    explicit CutSource(Bytes data) : data_(std::move(data)) {}

protected:
    int32_t Close() override { return 0; }
    int32_t Read(void *buffer, int32_t count, uint32_t *got) override {
        const size_t n = std::min(static_cast<size_t>(count), data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        *got = static_cast<uint32_t>(n);
        return n < static_cast<size_t>(count) ? -9 : 0;
    }
    int32_t Seek(uint16_t origin, int32_t offset) override {
        if (origin != 0 || offset < 0 || static_cast<size_t>(offset) > data_.size()) return -9;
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

// What zlib makes of the data given all at once.
Bytes InflateWhole(const Bytes &compressed) {
    Bytes out(1u << 20);
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef *>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(InflateCutShort, SmallReadsYieldAllThatZlibMakes) {
    Bytes plain;
    const std::string words[] = {"alpha ", "beta ", "gamma ", "delta "};
    for (int i = 0; i < 4000; ++i) {
        const std::string &word = words[(i * 7 + i / 3) % 4];
        plain.insert(plain.end(), word.begin(), word.end());
    }
    uLongf length = compressBound(static_cast<uLong>(plain.size()));
    Bytes compressed(length);
    compress2(compressed.data(), &length, plain.data(), static_cast<uLong>(plain.size()), 9);
    compressed.resize(length);

    std::vector<InflateOptions::Inflater> inflaters = {InflateOptions::Inflater::kZlib};
#ifdef PNGFILTER_HAVE_ISAL
    inflaters.push_back(InflateOptions::Inflater::kIsal);
#endif
    for (size_t cut = 8; cut < compressed.size(); cut += 5) {
        const Bytes data(compressed.begin(), compressed.begin() + static_cast<long>(cut));
        const Bytes whole = InflateWhole(data);
        for (const auto inflater : inflaters) {
            for (int32_t piece : {1, 3, 100}) {
                SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes, reads of " +
                             std::to_string(piece) +
                             (inflater == InflateOptions::Inflater::kZlib ? ", zlib" : ", ISA-L"));
                InflateOptions options;
                options.inflater = inflater;
                CutSource source(data);
                InflateStream *stream = InflateStream::Create(source.Handle(), options,
                                                              std::make_shared<InflateReport>());
                HostStream *h = stream->Handle();
                auto read = reinterpret_cast<StreamReadFn>(h->slots[HOST_STREAM_READ]);
                Bytes got, buffer(static_cast<size_t>(piece));
                for (;;) {
                    uint32_t n = 0;
                    const int32_t result = read(h, buffer.data(), piece, &n);
                    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
                    if (result != 0 || n < static_cast<uint32_t>(piece)) break;
                }
                reinterpret_cast<StreamCloseFn>(h->slots[HOST_STREAM_CLOSE])(h);
                ASSERT_EQ(got.size(), whole.size());
                ASSERT_EQ(got, whole);
            }
        }
    }
}

}  // namespace
}  // namespace hosttest
