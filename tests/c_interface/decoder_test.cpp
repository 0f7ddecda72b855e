// The decoder's calls: the header against libpng's reading of IHDR, whole
// images into the caller's buffer with any stride, row by row and stopping,
// and the errors of each.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "c_interface/capi_test_support.h"

namespace capitest {
namespace {

// A decoder of the bytes, which are kept to the end of the test program
// (a memory source is not copied).
DecoderPtr DecoderOf(const Bytes &png) {
    // A deque leaves its elements in place when it grows at the end, so pointers given to earlier
    // decoders stay valid while later files are added. Being static, it also outlives the decoders
    // the tests hold.
    static std::deque<Bytes> kept;
    const Bytes &bytes = kept.emplace_back(png);
    DecoderPtr decoder = NewDecoder();
    EXPECT_EQ(pngfilter_decoder_set_memory(decoder.get(), bytes.data(), bytes.size()), 0);
    return decoder;
}

// Returns a copy, so the text no longer depends on the decoder or on later calls that replace its
// message.
std::string Message(const DecoderPtr &decoder) {
    return pngfilter_decoder_message(decoder.get());
}

// The expected header of one file. hasAlpha is not tied to the colour type: tbbn0g04 is plain
// grey, type 0, and still has 1 because of its tRNS chunk.
struct HeaderCase {
    const char *file;
    uint32_t width, height;
    uint8_t bitDepth, colorType, interlaced, hasAlpha;
};

TEST(Decoder, TheHeaderIsTheFilesIhdrAndWhetherAnythingMayBeTransparent) {
    // Worked out from each file's IHDR and whether it has alpha or tRNS.
    const HeaderCase cases[] = {
        {"basn0g01.png", 32, 32, 1, 0, 0, 0}, {"basi6a16.png", 32, 32, 16, 6, 1, 1},
        {"tbbn0g04.png", 32, 32, 4, 0, 0, 1}, {"tp1n3p08.png", 32, 32, 8, 3, 0, 1},
        {"basn3p02.png", 32, 32, 2, 3, 0, 0}, {"s01i3p01.png", 1, 1, 1, 3, 1, 0},
        {"tbrn2c08.png", 32, 32, 8, 2, 0, 1}, {"basn4a08.png", 32, 32, 8, 4, 0, 1},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.file);
        DecoderPtr decoder = DecoderOf(SuiteBytes(c.file));
        pngfilter_header header{};
        ASSERT_EQ(pngfilter_decoder_read_header(decoder.get(), &header), 0) << Message(decoder);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.bit_depth, c.bitDepth);
        EXPECT_EQ(header.color_type, c.colorType);
        EXPECT_EQ(header.interlaced, c.interlaced);
        EXPECT_EQ(header.has_alpha, c.hasAlpha);
    }
}

TEST(Decoder, RowsGoWhereTheStrideSaysAndTheGapsStayUntouched) {
    Bytes png = SuiteBytes("basn2c08.png");
    std::optional<LibpngImage> expected = LibpngDecode(png, PNGFILTER_FORMAT_RGB8);
    ASSERT_TRUE(expected);
    DecoderPtr decoder = DecoderOf(png);
    // A row takes 96 bytes and the stride is 109, which leaves a gap of 13 bytes between rows.
    const size_t row = 32 * 3, stride = row + 13;
    size_t size = 0;
    ASSERT_EQ(pngfilter_decoder_image_size(decoder.get(), PNGFILTER_FORMAT_RGB8, stride, &size), 0);
    // No gap follows the last row, so the size is 109 * 31 + 96 = 3475 bytes and not 109 * 32 =
    // 3488.
    EXPECT_EQ(size, stride * 31 + row);
    // The fill value shows later whether the decode wrote into the gaps.
    Bytes pixels(size, 0xAB);
    ASSERT_EQ(
        pngfilter_decoder_decode(decoder.get(), PNGFILTER_FORMAT_RGB8, pixels.data(), stride, size),
        0)
        << Message(decoder);
    for (size_t y = 0; y < 32; ++y) {
        EXPECT_EQ(std::memcmp(pixels.data() + y * stride, expected->pixels.data() + y * row, row),
                  0);
        // Row 31 has no gap: its first gap byte would be at 31 * 109 + 96 = 3475, one past the end
        // of the buffer. For the other rows the first and last gap bytes are checked, where a row
        // written too long or started too early would show.
        if (y < 31) {
            EXPECT_EQ(pixels[y * stride + row], 0xAB);
            EXPECT_EQ(pixels[y * stride + stride - 1], 0xAB);
        }
    }
    // The same decoder decodes its source again, in another format.
    int rc = 0;
    Bytes grey = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_GRAY8, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(grey == LibpngDecode(png, PNGFILTER_FORMAT_GRAY8)->pixels);
}

TEST(Decoder, StridesAndBuffersThatCannotHoldTheImageAreRefusedBeforeDecoding) {
    DecoderPtr decoder = DecoderOf(SuiteBytes("basn6a08.png"));  // 32 x 32
    // Exactly the 4096 bytes that tightly packed RGBA8 rows need, filled with a value that shows
    // any write by a refused decode.
    Bytes pixels(32 * 32 * 4, 0x11);
    // A stride of 0 stands for packed rows, here 128 bytes, so 4095 bytes are one too few. A
    // stride of 129 needs 129 * 31 + 128 = 4127 bytes, more than the 4096 there are. In the last
    // case the stated buffer size is far beyond the real one, so only the overflow check on stride
    // times rows keeps the decode from writing.
    struct Case {
        size_t stride, bufferSize;
        int code;
        const char *words;
    } cases[] = {
        {127, pixels.size(), PNGFILTER_ERROR_ARGUMENT,
         "stride of 127 bytes is less than a row of 128"},
        {0, pixels.size() - 1, PNGFILTER_ERROR_ARGUMENT, "buffer of 4095 bytes is too small"},
        {129, pixels.size(), PNGFILTER_ERROR_ARGUMENT, "take 4127 bytes"},
        {SIZE_MAX / 2, SIZE_MAX, PNGFILTER_ERROR_TOO_LARGE, "does not fit in memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stride);
        EXPECT_EQ(pngfilter_decoder_decode(decoder.get(), PNGFILTER_FORMAT_RGBA8, pixels.data(),
                                           c.stride, c.bufferSize),
                  c.code);
        EXPECT_NE(Message(decoder).find(c.words), std::string::npos) << Message(decoder);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0x11; }));
    }
    size_t size = 0;
    // The size query applies the same stride rules without a buffer: 100 bytes are less than a row
    // of 128, and 31 strides of SIZE_MAX / 16 overflow size_t.
    EXPECT_EQ(pngfilter_decoder_image_size(decoder.get(), PNGFILTER_FORMAT_RGBA8, 100, &size),
              PNGFILTER_ERROR_ARGUMENT);
    EXPECT_EQ(
        pngfilter_decoder_image_size(decoder.get(), PNGFILTER_FORMAT_RGBA8, SIZE_MAX / 16, &size),
        PNGFILTER_ERROR_TOO_LARGE);
    EXPECT_EQ(pngfilter_decoder_image_size(decoder.get(), pngfilter_format(7), 0, &size),
              PNGFILTER_ERROR_ARGUMENT);
    EXPECT_NE(Message(decoder).find("unknown pixel format 7"), std::string::npos);
}

// What a row callback has received, and how it is to behave. The object is passed as the user
// pointer and has to live until the decode returns.
struct Rows {
    std::vector<uint32_t> ys;
    Bytes bytes;
    // The default is never reached by the 32-row images here, so the decode runs to its end.
    uint32_t stopAfter = UINT32_MAX;
    pngfilter_decoder *decoder = nullptr;  // called back into when set
    int nested = 0;

    // Records the row before deciding whether to stop, so with stopAfter = 5 the fifth row is kept
    // and the call for it returns 1. The row's bytes are copied, and nothing relies on the pointer
    // after the return.
    static int Take(void *user, uint32_t y, const unsigned char *row, size_t size) {
        auto *self = static_cast<Rows *>(user);
        self->ys.push_back(y);
        self->bytes.insert(self->bytes.end(), row, row + size);
        // Calls the decoder from inside its own decode; nested keeps the code of the latest such
        // call.
        if (self->decoder != nullptr) {
            pngfilter_header header;
            self->nested = pngfilter_decoder_read_header(self->decoder, &header);
        }
        return self->ys.size() >= self->stopAfter ? 1 : 0;
    }
};

TEST(Decoder, RowByRowTheRowsComeTopToBottomAsTheWholeDecodeGivesThem) {
    // A palette file, an interlaced one and one whose image data is split into many IDAT chunks.
    // Interlacing matters most here: its passes store the rows out of order, yet the callback must
    // see 0 to 31 in turn.
    for (const char *file : {"basn3p08.png", "basi4a08.png", "oi9n0g16.png"}) {
        SCOPED_TRACE(file);
        Bytes png = SuiteBytes(file);
        DecoderPtr decoder = DecoderOf(png);
        Rows rows;
        ASSERT_EQ(pngfilter_decoder_decode_rows(decoder.get(), PNGFILTER_FORMAT_RGBA8, &Rows::Take,
                                                &rows),
                  0);
        std::vector<uint32_t> order(32);
        for (uint32_t y = 0; y < 32; ++y) order[y] = y;
        EXPECT_EQ(rows.ys, order);
        EXPECT_TRUE(rows.bytes == LibpngDecode(png, PNGFILTER_FORMAT_RGBA8)->pixels);
    }
}

TEST(Decoder, ARowCallbackStopsTheDecodeAndCannotCallTheDecoder) {
    Bytes png = SuiteBytes("basn0g08.png");
    DecoderPtr decoder = DecoderOf(png);
    Rows rows;
    rows.stopAfter = 5;
    rows.decoder = decoder.get();
    EXPECT_EQ(
        pngfilter_decoder_decode_rows(decoder.get(), PNGFILTER_FORMAT_GRAY8, &Rows::Take, &rows),
        PNGFILTER_ERROR_STOPPED);
    EXPECT_EQ(rows.ys.size(), 5u);
    // The nested call is refused with a code of its own and does not end the decode, since rows
    // went on arriving up to the fifth.
    EXPECT_EQ(rows.nested, PNGFILTER_ERROR_STATE);
    // The message is that of the outer call, although the nested calls failed in between.
    EXPECT_NE(Message(decoder).find("stopped by the row callback after row 5 of 32"),
              std::string::npos)
        << Message(decoder);
    // The decoder works on after a stop.
    Rows all;
    EXPECT_EQ(
        pngfilter_decoder_decode_rows(decoder.get(), PNGFILTER_FORMAT_GRAY8, &Rows::Take, &all), 0);
    EXPECT_EQ(all.ys.size(), 32u);
    // A decode that succeeds leaves an empty message, so the text of the earlier stop is gone.
    EXPECT_STREQ(pngfilter_decoder_message(decoder.get()), "");
}

TEST(Decoder, OptionsTakeOnlyTheirValues) {
    DecoderPtr decoder = NewDecoder();
    struct Case {
        int option;
        uint64_t value;
        // The code -1 is PNGFILTER_ERROR_ARGUMENT. The values lie on both sides of the limits: a
        // switch takes 0 and 1 but not 2, and 1 << 32 is one more than 32 bits can hold.
        int code;
    } cases[] = {
        {PNGFILTER_OPTION_COMPLETE_TRANSPARENCY, 0, 0},
        {PNGFILTER_OPTION_COMPLETE_TRANSPARENCY, 2, -1},
        {PNGFILTER_OPTION_FILTER_GAMMA, 1, 0},
        {PNGFILTER_OPTION_FILTER_GAMMA, UINT64_MAX, -1},
        {PNGFILTER_OPTION_MAX_PIXELS, UINT64_MAX, 0},
        {PNGFILTER_OPTION_ROWS_PER_CALL, 1, 0},
        {PNGFILTER_OPTION_ROWS_PER_CALL, 1ull << 32, -1},
        {PNGFILTER_OPTION_ZLIB_ONLY, 1, 0},
        {PNGFILTER_OPTION_MAX_SIDE, 0, 0},
        {0, 0, -1},
        {7, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(pngfilter_decoder_set_option(decoder.get(), pngfilter_option(c.option), c.value),
                  c.code);
        // All cases share one decoder, so this also shows that an accepted option clears the
        // message a refused one left.
        EXPECT_EQ(Message(decoder).empty(), c.code == 0);
    }
}

// The pixels of the first colour entry: tm3n3p02 has palette alphas between
// 0 and 255, which the filter's mask cannot carry.
TEST(Decoder, TransparencyIsCompletedFromTheFileUnlessAskedNotTo) {
    Bytes png = SuiteBytes("tm3n3p02.png");
    std::optional<LibpngImage> expected = LibpngDecode(png, PNGFILTER_FORMAT_RGBA8);
    DecoderPtr decoder = DecoderOf(png);
    int rc = 0;
    Bytes completed = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGBA8, &rc);
    EXPECT_TRUE(completed == expected->pixels);
    ASSERT_EQ(
        pngfilter_decoder_set_option(decoder.get(), PNGFILTER_OPTION_COMPLETE_TRANSPARENCY, 0), 0);
    Bytes delivered = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGBA8, &rc);
    ASSERT_EQ(rc, 0);
    size_t partial = 0;
    for (size_t i = 0; i < delivered.size(); i += 4) {
        // Colours agree; an alpha strictly between 0 and 255 becomes opaque.
        EXPECT_EQ(std::memcmp(&delivered[i], &expected->pixels[i], 3), 0);
        uint8_t a = expected->pixels[i + 3];
        // With completion off, an alpha of 0 stays 0 and any other becomes 255, so 1 and 254 both
        // end as 255.
        EXPECT_EQ(delivered[i + 3], a == 0 ? 0 : 255);
        partial += a != 0 && a != 255;
    }
    // Without partial alphas in the file, the loop would pass and show nothing about them.
    EXPECT_GT(partial, 0u);
}

// An interlaced file with a gAMA of 1/2.2, made from basi2c08 by adding the
// chunk: libpng gives the stored samples, the filter maps them.
TEST(Decoder, TheFilterSeesNoGammaUnlessAskedTo) {
    Bytes plain = SuiteBytes("basi2c08.png");
    // Length 4, the type, and the value 0xB18F = 45455, which is 1/2.2 in units of 1/100000.
    const uint8_t chunk[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F};
    // A chunk's CRC covers its type and data but not its length, hence the 8 bytes from offset 4.
    uint32_t crc = static_cast<uint32_t>(crc32(0, chunk + 4, 8));
    // Copied into its final size: g++ 12 misreads a growing insert (-Warray-bounds).
    ASSERT_GT(plain.size(), 33u);
    Bytes gamma(plain.size() + sizeof chunk + 4);
    auto out = std::copy(plain.begin(), plain.begin() + 33, gamma.begin());  // signature, IHDR
    out = std::copy(std::begin(chunk), std::end(chunk), out);
    // PNG stores the CRC with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) *out++ = uint8_t(crc >> shift);
    std::copy(plain.begin() + 33, plain.end(), out);
    std::optional<LibpngImage> expected = LibpngDecode(gamma, PNGFILTER_FORMAT_RGB8);
    ASSERT_TRUE(expected);
    DecoderPtr decoder = DecoderOf(gamma);
    int rc = 0;
    EXPECT_TRUE(DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGB8, &rc) == expected->pixels);
    ASSERT_EQ(pngfilter_decoder_set_option(decoder.get(), PNGFILTER_OPTION_FILTER_GAMMA, 1), 0);
    Bytes mapped = DecodeWhole(decoder.get(), PNGFILTER_FORMAT_RGB8, &rc);
    ASSERT_EQ(rc, 0);
    // Any difference will do: it proves the option reaches the filter, while the exact mapping is
    // not checked here.
    EXPECT_FALSE(mapped == expected->pixels);
    // The file as given is not changed: its facts still show the chunk.
    const pngfilter_facts *facts = nullptr;
    ASSERT_EQ(pngfilter_decoder_facts(decoder.get(), &facts), 0);
    EXPECT_EQ(facts->has_gamma, 1);
    EXPECT_EQ(facts->gamma, 45455u);
}

TEST(Decoder, LimitsAreCheckedBeforeAnyPixelIsDecoded) {
    Bytes png = SuiteBytes("basn0g08.png");  // 32 x 32
    DecoderPtr decoder = DecoderOf(png);
    Rows rows;
    // The image has 32 * 32 = 1024 pixels, so 1023 is the largest limit that refuses it. The limit
    // is inclusive, as 1024 lets it through below.
    ASSERT_EQ(pngfilter_decoder_set_option(decoder.get(), PNGFILTER_OPTION_MAX_PIXELS, 1023), 0);
    EXPECT_EQ(
        pngfilter_decoder_decode_rows(decoder.get(), PNGFILTER_FORMAT_RGB8, &Rows::Take, &rows),
        PNGFILTER_ERROR_TOO_LARGE);
    // No row reached the callback, so the same Rows object can be used for the decode that
    // follows.
    EXPECT_TRUE(rows.ys.empty());
    EXPECT_NE(Message(decoder).find("32 x 32 pixels, more than the limit of 1023"),
              std::string::npos);
    ASSERT_EQ(pngfilter_decoder_set_option(decoder.get(), PNGFILTER_OPTION_MAX_PIXELS, 1024), 0);
    EXPECT_EQ(
        pngfilter_decoder_decode_rows(decoder.get(), PNGFILTER_FORMAT_RGB8, &Rows::Take, &rows), 0);

    // One row a read call fits 32 rows into the filter's 256 calls.
    DecoderPtr few = DecoderOf(png);
    ASSERT_EQ(pngfilter_decoder_set_option(few.get(), PNGFILTER_OPTION_ROWS_PER_CALL, 1), 0);
    int rc = 0;
    EXPECT_TRUE(DecodeWhole(few.get(), PNGFILTER_FORMAT_RGB8, &rc) ==
                LibpngDecode(png, PNGFILTER_FORMAT_RGB8)->pixels);
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace capitest
