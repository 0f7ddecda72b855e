/* Decodes a PNG file to RGBA with the host library's C interface and prints
 * its size and the pixel in its middle.
 *
 *     cc decode_to_rgba.c $(pkg-config --cflags --libs pngfilter-host)
 *     ./a.out photo.png
 */
#include <pngfilter/pngfilter.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    pngfilter_image image;
    if (pngfilter_decode_file(argv[1], PNGFILTER_FORMAT_RGBA8, &image) != 0) {
        fprintf(stderr, "%s\n", image.message);
        return 1;
    }
    uint32_t x = image.width / 2, y = image.height / 2;
    const unsigned char *pixel = image.pixels + y * image.stride + x * 4;
    printf("%s: %u x %u, pixel (%u, %u) = RGBA %u %u %u %u\n", argv[1], image.width, image.height,
           x, y, pixel[0], pixel[1], pixel[2], pixel[3]);
    pngfilter_image_free(&image);
    return 0;
}
