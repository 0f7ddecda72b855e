// Files built to hurt, through the C interface from memory in every format:
// each ends in 0 or a negative code with a sentence that names the image,
// never in a crash, a leak or a read outside the bytes given (the sanitizer
// stages run this too).
#include <gtest/gtest.h>

#include <random>

#include "c_interface/capi_test_support.h"
#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace capitest {
namespace {

constexpr pngfilter_format kFormats[] = {PNGFILTER_FORMAT_RGBA8, PNGFILTER_FORMAT_RGB8,
                                         PNGFILTER_FORMAT_GRAY8, PNGFILTER_FORMAT_BGRA8};

// Decodes in every format; returns the codes, checking each failure's sentence.
std::vector<int> DecodeEveryFormat(const Bytes &png) {
    std::vector<int> codes;
    for (pngfilter_format format : kFormats) {
        pngfilter_image image;
        int rc = pngfilter_decode_memory(png.data(), png.size(), format, &image);
        codes.push_back(rc);
        if (rc != 0) {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(image.pixels, nullptr);
            EXPECT_EQ(std::string(image.message).rfind("the PNG image in memory: ", 0), 0u)
                << image.message;
        } else {
            EXPECT_NE(image.pixels, nullptr);
        }
        pngfilter_image_free(&image);
    }
    return codes;
}

TEST(HostileInput, PngSuitesCorruptFilesAreRefusedWithACodeOfTheirKind) {
    for (const std::string &name : pngtest::reference::PngSuiteFiles()) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        for (int rc : DecodeEveryFormat(SuiteBytes(name))) {
            // CRC errors decode (the filter never checks them); the rest are
            // refused as not PNG or damaged.
            EXPECT_TRUE(rc == 0 || rc == PNGFILTER_ERROR_NOT_PNG || rc == PNGFILTER_ERROR_DAMAGED ||
                        rc == PNGFILTER_ERROR_TRUNCATED)
                << rc;
        }
    }
}

TEST(HostileInput, FilesCutAnywhereAreTruncatedOrNotPng) {
    for (const char *file : {"basn3p04.png", "basi6a16.png", "tbrn2c08.png", "oi9n2c16.png"}) {
        Bytes png = SuiteBytes(file);
        pngfilter_image whole;
        ASSERT_EQ(pngfilter_decode_memory(png.data(), png.size(), PNGFILTER_FORMAT_RGBA8, &whole),
                  0);
        Bytes wholePixels(whole.pixels, whole.pixels + whole.stride * whole.height);
        pngfilter_image_free(&whole);
        for (size_t length = 1; length < png.size(); length += 1 + length / 8) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(length));
            Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(length));
            // Before the IHDR chunk's data is whole the file is no PNG image.
            int expected = length < 29 ? PNGFILTER_ERROR_NOT_PNG : PNGFILTER_ERROR_TRUNCATED;
            for (int rc : DecodeEveryFormat(cut)) {
                EXPECT_TRUE(rc == expected || rc == 0) << rc;
            }
            // A file cut after its image data still gives the whole image.
            pngfilter_image image;
            if (pngfilter_decode_memory(cut.data(), cut.size(), PNGFILTER_FORMAT_RGBA8, &image) ==
                0) {
                EXPECT_TRUE(Bytes(image.pixels, image.pixels + image.stride * image.height) ==
                            wholePixels);
            }
            pngfilter_image_free(&image);
        }
    }
}

TEST(HostileInput, RandomDamageEndsInACodeAndASentence) {
    std::mt19937 random(20);
    for (const char *file : {"basn2c08.png", "basi3p02.png", "tbbn0g04.png", "basn4a16.png"}) {
        Bytes png = SuiteBytes(file);
        for (int round = 0; round < 20; ++round) {
            Bytes damaged = png;
            int flips = 1 + round % 4;
            for (int i = 0; i < flips; ++i) {
                damaged[8 + random() % (damaged.size() - 8)] ^= uint8_t(1u << (random() % 8));
            }
            DecodeEveryFormat(damaged);
        }
    }
}

TEST(HostileInput, SizesBeyondMemoryAndLimitsAreTooLarge) {
    using pngtest::PngBuilder;
    // The filter's largest rows, an image whose bytes overflow any size_t.
    Bytes huge =
        PngBuilder()
            .Ihdr({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bitDepth = 8, .colorType = 6})
            .Idat(pngtest::Compress(Bytes(100, 0)))
            .Iend()
            .Build();
    for (int rc : DecodeEveryFormat(huge)) {
        EXPECT_TRUE(rc == PNGFILTER_ERROR_TOO_LARGE) << rc;
    }
    DecoderPtr decoder = NewDecoder();
    ASSERT_EQ(pngfilter_decoder_set_memory(decoder.get(), huge.data(), huge.size()), 0);
    size_t size = 0;
    EXPECT_EQ(pngfilter_decoder_image_size(decoder.get(), PNGFILTER_FORMAT_RGBA8, 0, &size),
              PNGFILTER_ERROR_TOO_LARGE);
}

// A forged IHDR chunk of a 60-byte file gave a 2^31 - 1 pixel row: 8 GiB of
// row buffer taken and filled before the data was found missing. By default a
// side may have 1,000,000 pixels, as libpng's default limits allow.
TEST(HostileInput, ASideBeyondTheLimitIsRefusedBeforeItsRowIsTaken) {
    using pngtest::PngBuilder;
    constexpr uint64_t kUnset = UINT64_MAX;
    struct Case {
        uint32_t width;
        uint64_t maxSide;  // kUnset: the default
        bool withRows;     // the image data holds every row
        int expected;
    } cases[] = {
        {0x7FFFFFFF, kUnset, false, PNGFILTER_ERROR_TOO_LARGE},
        {1000001, kUnset, true, PNGFILTER_ERROR_TOO_LARGE},
        {1000000, kUnset, true, PNGFILTER_OK},
        {1000001, 0, true, PNGFILTER_OK},
        {1000001, 1000001, true, PNGFILTER_OK},
        {20, 19, true, PNGFILTER_ERROR_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        // One row of 1-bit grey: a filter byte and ceil(width / 8) bytes.
        Bytes row(c.withRows ? 1 + (c.width + 7) / 8 : 13, 0);
        Bytes png = PngBuilder()
                        .Ihdr({.width = c.width, .height = 1, .bitDepth = 1, .colorType = 0})
                        .Idat(pngtest::Compress(row))
                        .Iend()
                        .Build();
        DecoderPtr decoder = NewDecoder();
        ASSERT_EQ(pngfilter_decoder_set_memory(decoder.get(), png.data(), png.size()), 0);
        if (c.maxSide != kUnset) {
            ASSERT_EQ(
                pngfilter_decoder_set_option(decoder.get(), PNGFILTER_OPTION_MAX_SIDE, c.maxSide),
                0);
        }
        size_t bytes = size_t{c.width};
        Bytes pixels(c.expected == PNGFILTER_OK ? bytes : 1);
        EXPECT_EQ(pngfilter_decoder_decode(decoder.get(), PNGFILTER_FORMAT_GRAY8, pixels.data(), 0,
                                           pixels.size()),
                  c.expected)
            << pngfilter_decoder_message(decoder.get());
        if (c.expected == PNGFILTER_ERROR_TOO_LARGE) {
            EXPECT_NE(std::string(pngfilter_decoder_message(decoder.get())).find("pixels a side"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace capitest
