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

}  // namespace
}  // namespace capitest
