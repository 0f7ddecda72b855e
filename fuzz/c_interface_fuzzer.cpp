// The host library's C interface on a PNG file in memory: every format, the
// options, the one-call decode, whole decodes into a buffer with a stride,
// row by row with a stop, the header and the facts, as the input's last two
// bytes choose (the file is the whole input). Every call must end in 0 or a
// negative code with a sentence; a success must fill what it promised.
#include <pngfilter/pngfilter.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define LEAK_CHECKS_PAUSED(body) (__lsan_disable(), body, __lsan_enable())
#endif
#endif
#ifndef LEAK_CHECKS_PAUSED
#define LEAK_CHECKS_PAUSED(body) (body)
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The most pixels a decode here may take (a forged IHDR must not end the
// run for memory).
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

void Require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "c_interface_fuzzer: %s\n", what);
        std::abort();
    }
}

void RequireSentence(int rc, const char *message) {
    Require(rc <= 0, "a result above 0");
    if (rc != 0) Require(message != nullptr && message[0] != '\0', "a failure without a sentence");
}

uint32_t Be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Rows {
    uint32_t stopAt;
    uint32_t seen = 0;
    size_t bytes = 0;
    static int Take(void *user, uint32_t y, const unsigned char *row, size_t size) {
        auto *self = static_cast<Rows *>(user);
        Require(y == self->seen, "rows out of order");
        Require(size == self->bytes, "a row of the wrong size");
        volatile unsigned char touch = row[size - 1];  // the whole row is readable
        (void)touch;
        return ++self->seen >= self->stopAt ? 1 : 0;
    }
};

}  // namespace

// The one-call decodes keep a decoder per thread, whose filter instance the
// leak checker cannot trace (the module holds its blocks by keyed handles):
// it is made here, before the inputs, and left out of the checks.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const uint8_t kOnePixel[] = {
        0x89, 'P',  'N',  'G',  13,   10,  26,  10,   0,    0,    0,    13,   'I',  'H',
        'D',  'R',  0,    0,    0,    1,   0,   0,    0,    1,    8,    0,    0,    0,
        0,    0x3A, 0x7E, 0x9B, 0x55, 0,   0,   0,    10,   'I',  'D',  'A',  'T',  0x78,
        0x9C, 0x63, 0x60, 0,    0,    0,   2,   0,    1,    0xE2, 0x21, 0xBC, 0x33, 0,
        0,    0,    0,    'I',  'E',  'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    pngfilter_image image;
    LEAK_CHECKS_PAUSED(
        pngfilter_decode_memory(kOnePixel, sizeof kOnePixel, PNGFILTER_FORMAT_RGBA8, &image));
    pngfilter_image_free(&image);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t a = data[size - 2], b = data[size - 1];
    const auto format = static_cast<pngfilter_format>(1 + (a & 3));
    const size_t bpp = pngfilter_format_bytes(format);
    const int way = (a >> 2) & 3;

    // The one-call decode takes no limit: only for images the IHDR says are small.
    bool small = size >= 24 && uint64_t{Be32(data + 16)} * Be32(data + 20) <= kMaxPixels;
    if (way == 0 && small) {
        pngfilter_image image;
        int rc = pngfilter_decode_memory(data, size, format, &image);
        RequireSentence(rc, image.message);
        if (rc == 0) {
            Require(image.pixels != nullptr && image.stride == size_t{image.width} * bpp,
                    "a one-call image without its pixels");
            volatile unsigned char last = image.pixels[image.stride * image.height - 1];
            (void)last;
        }
        pngfilter_image_free(&image);
        return 0;
    }

    pngfilter_decoder *decoder = pngfilter_decoder_new();
    if (decoder == nullptr) return 0;
    Require(pngfilter_decoder_set_memory(decoder, data, size) == 0, "memory refused");
    pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_COMPLETE_TRANSPARENCY, (a >> 4) & 1);
    pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_FILTER_GAMMA, (a >> 5) & 1);
    pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_ZLIB_ONLY, (a >> 6) & 1);
    pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_ROWS_PER_CALL,
                                 (b & 0x80) != 0 ? b & 7 : 0);
    pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_MAX_PIXELS, kMaxPixels);

    pngfilter_header header;
    int rc = pngfilter_decoder_read_header(decoder, &header);
    RequireSentence(rc, pngfilter_decoder_message(decoder));
    if (way == 1) {
        const pngfilter_facts *facts = nullptr;
        rc = pngfilter_decoder_facts(decoder, &facts);
        RequireSentence(rc, pngfilter_decoder_message(decoder));
        if (facts != nullptr) {
            for (size_t i = 0; i < facts->text_count; ++i) {
                Require(std::strlen(facts->text[i].value) <= facts->text[i].value_length,
                        "a text value longer than it says");
            }
            for (size_t i = 0; i < facts->chunk_count; ++i)
                Require(facts->chunks[i].type[4] == '\0', "a type");
        }
    } else if (rc == 0 && way == 2 && uint64_t{header.width} * header.height <= kMaxPixels) {
        size_t stride = size_t{header.width} * bpp + (b & 15);
        size_t bytes = 0;
        rc = pngfilter_decoder_image_size(decoder, format, stride, &bytes);
        RequireSentence(rc, pngfilter_decoder_message(decoder));
        if (rc == 0) {
            std::vector<uint8_t> pixels(bytes);
            rc = pngfilter_decoder_decode(decoder, format, pixels.data(), stride, pixels.size());
            RequireSentence(rc, pngfilter_decoder_message(decoder));
        }
    } else if (rc == 0 && way == 3) {
        Rows rows{static_cast<uint32_t>(b & 0x3f) + 1};
        rows.bytes = size_t{header.width} * bpp;
        rc = pngfilter_decoder_decode_rows(decoder, format, &Rows::Take, &rows);
        RequireSentence(rc, pngfilter_decoder_message(decoder));
        Require(rc != 0 || rows.seen == header.height, "a success without every row");
    }
    pngfilter_decoder_free(decoder);
    return 0;
}
