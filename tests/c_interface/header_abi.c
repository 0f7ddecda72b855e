/* pngfilter.h as a C99 program and a C++ one see it: it compiles with
 * every warning as an error under -pedantic, beside host_interface.h, and
 * the records keep the layout programs built against this release rely on
 * (x86-64 and other LP64 systems). */
#include <pngfilter/host_interface.h>
#include <pngfilter/pngfilter.h>
#include <stddef.h>

#define ABI_CHECK(name, condition) typedef char abi_check_##name[(condition) ? 1 : -1]

#if defined(__LP64__)
ABI_CHECK(image_size, sizeof(pngfilter_image) == 288);
ABI_CHECK(image_stride, offsetof(pngfilter_image, stride) == 8);
ABI_CHECK(image_format, offsetof(pngfilter_image, format) == 16);
ABI_CHECK(image_pixels, offsetof(pngfilter_image, pixels) == 24);
ABI_CHECK(image_message, offsetof(pngfilter_image, message) == 32);
ABI_CHECK(header_size, sizeof(pngfilter_header) == 12);
ABI_CHECK(chunk_size, sizeof(pngfilter_chunk) == 24);
ABI_CHECK(text_size, sizeof(pngfilter_text) == 48);
ABI_CHECK(facts_file_size, offsetof(pngfilter_facts, file_size) == 0);
#endif
ABI_CHECK(format_rgba, PNGFILTER_FORMAT_RGBA8 == 1 && PNGFILTER_FORMAT_BGRA8 == 4);
ABI_CHECK(errors, PNGFILTER_ERROR_ARGUMENT == -1 && PNGFILTER_ERROR_STATE == -10);
ABI_CHECK(options, PNGFILTER_OPTION_COMPLETE_TRANSPARENCY == 1 && PNGFILTER_OPTION_ZLIB_ONLY == 5);
ABI_CHECK(version, PNGFILTER_VERSION_NUMBER == PNGFILTER_VERSION_MAJOR * 10000 +
                                                   PNGFILTER_VERSION_MINOR * 100 +
                                                   PNGFILTER_VERSION_PATCH);

int pngfilter_header_abi_check(void);
int pngfilter_header_abi_check(void) {
    pngfilter_image image;
    image.pixels = NULL;
    pngfilter_image_free(&image);
    return (int)pngfilter_format_bytes(PNGFILTER_FORMAT_RGBA8);
}
