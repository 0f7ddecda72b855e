// Every entry point with every pointer null, out-of-range values and calls
// out of order: a code and, where there is a place for one, a sentence;
// nothing is written through a null pointer and nothing crashes.
#include <gtest/gtest.h>

#include <cstring>

#include "c_interface/capi_test_support.h"

namespace capitest {
namespace {

// Serves as a non-null callback, so that the null decoder is the one bad argument of its case; it
// would report a failed read if it were called.
int64_t NoRead(void *, uint64_t, void *, size_t) {
    return -1;
}
int NoRow(void *, uint32_t, const unsigned char *, size_t) {
    return 0;
}

TEST(NullArguments, EveryEntryPointRefusesThem) {
    // A valid address for the length of 1 passed with it, so those cases are refused for their
    // other argument and not for the data.
    const unsigned char byte = 0;
    pngfilter_image image;
    pngfilter_header header;
    const pngfilter_facts *facts = nullptr;
    size_t size = 0;
    unsigned char pixels[16];
    DecoderPtr decoder = NewDecoder();
    pngfilter_decoder *d = decoder.get();
    const int kArgument = PNGFILTER_ERROR_ARGUMENT;
    // The calls run in the order written while the array is initialised, so their results are
    // complete before the loop starts. Each setter called on d has a bad argument, which leaves d
    // without a source; the out-of-order checks further down depend on that. A new case must not
    // give d a source.
    struct Case {
        const char *call;
        int rc;
    } cases[] = {
        {"decode_memory png", pngfilter_decode_memory(nullptr, 10, PNGFILTER_FORMAT_RGBA8, &image)},
        {"decode_memory image", pngfilter_decode_memory(&byte, 1, PNGFILTER_FORMAT_RGBA8, nullptr)},
        {"decode_memory format", pngfilter_decode_memory(&byte, 1, pngfilter_format(0), &image)},
        {"decode_file path", pngfilter_decode_file(nullptr, PNGFILTER_FORMAT_RGB8, &image)},
        {"decode_file image", pngfilter_decode_file("x.png", PNGFILTER_FORMAT_RGB8, nullptr)},
        {"set_module_path", pngfilter_set_module_path(nullptr)},
        {"set_file decoder", pngfilter_decoder_set_file(nullptr, "x.png")},
        {"set_file path", pngfilter_decoder_set_file(d, nullptr)},
        {"set_fd decoder", pngfilter_decoder_set_fd(nullptr, 0)},
        {"set_memory decoder", pngfilter_decoder_set_memory(nullptr, &byte, 1)},
        {"set_memory png", pngfilter_decoder_set_memory(d, nullptr, 1)},
        {"set_reader decoder", pngfilter_decoder_set_reader(nullptr, &NoRead, 1, nullptr)},
        {"set_reader callback", pngfilter_decoder_set_reader(d, nullptr, 1, nullptr)},
        {"set_option decoder",
         pngfilter_decoder_set_option(nullptr, PNGFILTER_OPTION_MAX_PIXELS, 1)},
        {"read_header decoder", pngfilter_decoder_read_header(nullptr, &header)},
        {"read_header header", pngfilter_decoder_read_header(d, nullptr)},
        {"image_size decoder",
         pngfilter_decoder_image_size(nullptr, PNGFILTER_FORMAT_RGBA8, 0, &size)},
        {"image_size size", pngfilter_decoder_image_size(d, PNGFILTER_FORMAT_RGBA8, 0, nullptr)},
        {"decode decoder",
         pngfilter_decoder_decode(nullptr, PNGFILTER_FORMAT_RGBA8, pixels, 0, 16)},
        {"decode pixels", pngfilter_decoder_decode(d, PNGFILTER_FORMAT_RGBA8, nullptr, 0, 16)},
        {"decode format", pngfilter_decoder_decode(d, pngfilter_format(5), pixels, 0, 16)},
        {"decode_rows decoder",
         pngfilter_decoder_decode_rows(nullptr, PNGFILTER_FORMAT_GRAY8, &NoRow, nullptr)},
        {"decode_rows callback",
         pngfilter_decoder_decode_rows(d, PNGFILTER_FORMAT_GRAY8, nullptr, nullptr)},
        {"facts decoder", pngfilter_decoder_facts(nullptr, &facts)},
        {"facts record", pngfilter_decoder_facts(d, nullptr)},
        {"check_file path", pngfilter_check_file(nullptr, nullptr, 0)},
    };
    // EXPECT and not ASSERT, so that one wrong code does not hide the cases after it.
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, kArgument) << c.call;
    }
    // The decoder kept a sentence of its last refusal.
    EXPECT_NE(std::strlen(pngfilter_decoder_message(d)), 0u);
    // With no decoder to hold a sentence there must still be a string: a null result would crash
    // strlen.
    EXPECT_NE(std::strlen(pngfilter_decoder_message(nullptr)), 0u);
    // Without a source, a call with every argument is out of order.
    EXPECT_EQ(pngfilter_decoder_decode(d, PNGFILTER_FORMAT_RGBA8, pixels, 0, 16),
              PNGFILTER_ERROR_STATE);
    // The record pointer is valid this time, so the expected code moves from ARGUMENT to STATE.
    EXPECT_EQ(pngfilter_decoder_facts(d, &facts), PNGFILTER_ERROR_STATE);
    // Harmless on null and on cleared records.
    pngfilter_decoder_free(nullptr);
    pngfilter_image_free(nullptr);
    // Zeroed by the braces, so its pixel pointer is null: freeing must accept a record that no
    // decode filled.
    pngfilter_image cleared{};
    pngfilter_image_free(&cleared);
    EXPECT_STREQ(pngfilter_error_name(PNGFILTER_ERROR_TRUNCATED), "data cut short");
    EXPECT_STREQ(pngfilter_error_name(12345), "unknown result");
    EXPECT_EQ(pngfilter_format_bytes(PNGFILTER_FORMAT_RGB8), 3u);
    // A value that is no format has 0 bytes a pixel, so a size computed from it comes to 0.
    EXPECT_EQ(pngfilter_format_bytes(pngfilter_format(0)), 0u);
    // A message buffer of size 0 is never written.
    char untouched = 'x';
    // The pointer is valid and only the size forbids writing; the result code must still arrive.
    EXPECT_EQ(pngfilter_check_file("/nonexistent.png", &untouched, 0), PNGFILTER_ERROR_IO);
    EXPECT_EQ(untouched, 'x');
}

// Loading comes first because the refusal of a new path depends on it. The ASSERTs stop the test
// where no module was loaded, since the last check would then mean nothing.
TEST(NullArguments, TheVersionIsTheHeadersAndTheModuleStaysOnceLoaded) {
    // Compares the linked library with the macros this test was compiled with, so a library built
    // from a different version of the header fails here.
    EXPECT_STREQ(pngfilter_version(), PNGFILTER_VERSION_STRING);
    EXPECT_EQ(pngfilter_version_number(), PNGFILTER_VERSION_NUMBER);
    char message[256];
    ASSERT_EQ(pngfilter_load_module(message, sizeof message), 0) << message;
    ASSERT_NE(pngfilter_module_path(), nullptr);
    EXPECT_EQ(pngfilter_set_module_path("/elsewhere/libpngfilter.so"), PNGFILTER_ERROR_STATE);
}

}  // namespace
}  // namespace capitest
