// Eight threads decoding at once, each with the one-call functions and with
// a decoder of its own, give what one thread gives alone (the tsan stage of
// tools/run_tests.sh runs this under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "c_interface/capi_test_support.h"
#include "support/reference_decoder.h"

namespace capitest {
namespace {

constexpr pngfilter_format kFormats[] = {PNGFILTER_FORMAT_RGBA8, PNGFILTER_FORMAT_RGB8,
                                         PNGFILTER_FORMAT_GRAY8, PNGFILTER_FORMAT_BGRA8};

// Every file's pixels in every format, one after the other (a failure as its
// code alone), so that two runs compare as one vector.
std::vector<Bytes> DecodeAll(const std::vector<Bytes> &files, bool ownDecoder) {
    std::vector<Bytes> results;
    DecoderPtr decoder = NewDecoder();
    for (const Bytes &png : files) {
        for (pngfilter_format format : kFormats) {
            if (ownDecoder) {
                int rc = pngfilter_decoder_set_memory(decoder.get(), png.data(), png.size());
                Bytes pixels = rc == 0 ? DecodeWhole(decoder.get(), format, &rc) : Bytes();
                results.push_back(rc == 0 ? pixels : Bytes{uint8_t(-rc)});
                continue;
            }
            pngfilter_image image;
            int rc = pngfilter_decode_memory(png.data(), png.size(), format, &image);
            results.push_back(rc == 0
                                  ? Bytes(image.pixels, image.pixels + image.stride * image.height)
                                  : Bytes{uint8_t(-rc)});
            pngfilter_image_free(&image);
        }
    }
    return results;
}

TEST(Threads, EightDecodingAtOnceGiveTheSingleThreadResults) {
    std::vector<Bytes> files;
    for (const std::string &name : pngtest::reference::PngSuiteFiles())
        files.push_back(SuiteBytes(name));
    ASSERT_GT(files.size(), 150u);
    const std::vector<Bytes> alone = DecodeAll(files, false);
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            if (DecodeAll(files, t % 2 == 1) != alone) ++differing;
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
}  // namespace capitest
