// Writes a large interlaced RGB PNG of a pattern that compresses well
// (squares of 64 pixels in two colours, a thin grid), row by row with
// libpng: the image is never held whole.
//
//     make_huge_png WIDTH HEIGHT OUT.png
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Computes the pattern one row at a time and passes it to libpng, which writes it as an Adam7
// image. Every row is generated again in each pass, which costs time but needs memory for a single
// row only. The exit code is 2 for bad arguments and 1 when the file or libpng fails.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_huge_png WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const unsigned long width = std::strtoul(argv[1], nullptr, 10);
    const unsigned long height = std::strtoul(argv[2], nullptr, 10);
    // strtoul gives 0 for text that is not a number, so the zero test rejects that too.
    if (width == 0 || height == 0 || width > 1000000 || height > 1000000) {
        std::fprintf(stderr, "make_huge_png: sizes from 1 to 1000000\n");
        return 2;
    }
    FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this has to come before the writing calls
    // that follow.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "make_huge_png: libpng failed writing %s\n", argv[3]);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    std::vector<png_byte> row(width * 3);
    // Gives 7 for Adam7. libpng expects the full image in each pass and picks out the pixels that
    // belong to it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned long y = 0; y < height; ++y) {
            for (unsigned long x = 0; x < width; ++x) {
                const bool grid = x % 256 == 0 || y % 256 == 0;
                // Squares alternate by the parity of their column plus row: x=64, y=0 gives 1 and
                // is dark, x=64, y=64 gives 2 and is light. The grid colour wins over both.
                const bool dark = (x / 64 + y / 64) % 2 == 1;
                png_byte *p = &row[x * 3];
                p[0] = grid ? 255 : dark ? 40 : 200;
                p[1] = grid ? 0 : dark ? 60 : 210;
                p[2] = grid ? 0 : dark ? 120 : 230;
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at fclose, so its result decides the exit code.
    return std::fclose(out) == 0 ? 0 : 1;
}
