/* Where the C interface looks for the filter module: a PNGFILTER_MODULE that
 * names no module fails every decode with PNGFILTER_ERROR_MODULE and a
 * sentence naming the file and the variable; without it, the path the
 * program set is loaded, once, and cannot change afterwards.
 *
 *     module_search_test MODULE */
#include <pngfilter/pngfilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* A 1 x 1 grey image. */
static const unsigned char kOnePixel[] = {
    0x89, 'P',  'N',  'G',  13,  10,  26,  10,   0,    0,    0,    13,  'I',  'H',  'D',  'R',  0,
    0,    0,    1,    0,    0,   0,   1,   8,    0,    0,    0,    0,   0x3A, 0x7E, 0x9B, 0x55, 0,
    0,    0,    10,   'I',  'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x60, 0,   0,    0,    2,    0,    1,
    0xE2, 0x21, 0xBC, 0x33, 0,   0,   0,   0,    'I',  'E',  'N',  'D', 0xAE, 0x42, 0x60, 0x82};

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "module_search_test: FAILED: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    pngfilter_image image;
    char message[256];
    setenv("PNGFILTER_MODULE", "/nonexistent/libpngfilter.so", 1);
    expect(pngfilter_decode_memory(kOnePixel, sizeof kOnePixel, PNGFILTER_FORMAT_RGBA8, &image) ==
               PNGFILTER_ERROR_MODULE,
           "a missing module gives PNGFILTER_ERROR_MODULE");
    expect(strstr(image.message, "/nonexistent/libpngfilter.so") != NULL &&
               strstr(image.message, "PNGFILTER_MODULE") != NULL,
           "the sentence names the file and the variable");
    expect(pngfilter_load_module(message, sizeof message) == PNGFILTER_ERROR_MODULE,
           "loading fails the same way");
    expect(pngfilter_module_path() == NULL, "no module is loaded");

    unsetenv("PNGFILTER_MODULE");
    expect(pngfilter_set_module_path(argv[1]) == 0, "the path can be set before loading");
    expect(
        pngfilter_decode_memory(kOnePixel, sizeof kOnePixel, PNGFILTER_FORMAT_GRAY8, &image) == 0,
        "the set path decodes");
    pngfilter_image_free(&image);
    expect(pngfilter_module_path() != NULL && strcmp(pngfilter_module_path(), argv[1]) == 0,
           "the module loaded is the one set");
    expect(pngfilter_set_module_path("/elsewhere.so") == PNGFILTER_ERROR_STATE,
           "the path cannot change once loaded");
    return failures == 0 ? 0 : 1;
}
