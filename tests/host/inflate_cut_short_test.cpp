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

#include "inflate/inflate_stream.h"
#include "inflate_reference.h"
#include "module/stream_object.h"

namespace hosttest {
namespace {

using Bytes = std::vector<uint8_t>;
using pngfilter::host::InflateOptions;
using pngfilter::host::InflateReport;
using pngfilter::host::InflateStream;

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
        const Bytes whole = WholeInflate(data).bytes;
        for (const auto inflater : inflaters) {
            for (int32_t piece : {1, 3, 100}) {
                SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes, reads of " +
                             std::to_string(piece) +
                             (inflater == InflateOptions::Inflater::kZlib ? ", zlib" : ", ISA-L"));
                InflateOptions options;
                options.inflater = inflater;
                ChunkLikeSource source(data);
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
