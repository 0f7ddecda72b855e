// Writes a sample PNG image (with libpng): an RGBA colour gradient whose
// corners fade out to transparent, for the quick start and for trying hosts.
//
//   make_sample_png OUT.png [--size WIDTHxHEIGHT] [--interlace]
//
// The default size is 320x200. --interlace writes an Adam7-interlaced file.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::string out;
    png_uint_32 width = 320;
    png_uint_32 height = 200;
    bool interlace = false;
};

// Ends the program with status 2, so that a wrong command line differs from a failed write, which
// exits 1. Parse relies on this never returning: it has no error result of its own.
[[noreturn]] void Usage(const std::string &problem) {
    std::fprintf(stderr,
                 "make_sample_png: %s\n"
                 "usage: make_sample_png OUT.png [--size WIDTHxHEIGHT] [--interlace]\n",
                 problem.c_str());
    std::exit(2);
}

// An empty out means that no file name has been seen yet, so a second name is refused and an empty
// one counts as missing. Options may stand before or after the name, and a repeated --size
// overrides the earlier one.
Settings Parse(int argc, char **argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--interlace") {
            settings.interlace = true;
        } else if (arg == "--size" && i + 1 < argc) {
            unsigned long w = 0, h = 0;
            char extra = 0;
            // The trailing %c catches leftover text: "640x480" converts 2 items and passes,
            // "640x480px" converts 3 and "640" only 1, so both are refused.
            if (std::sscanf(argv[++i], "%lux%lu%c", &w, &h, &extra) != 2 || w == 0 || h == 0 ||
                w > 100000 || h > 100000) {
                Usage(std::string("--size needs WIDTHxHEIGHT from 1x1 to 100000x100000, not '") +
                      argv[i] + "'");
            }
            settings.width = static_cast<png_uint_32>(w);
            settings.height = static_cast<png_uint_32>(h);
        } else if (arg.rfind("-", 0) == 0 || !settings.out.empty()) {
            // A --size at the very end, with no value after it, also lands here.
            Usage("unexpected argument '" + arg + "'");
        } else {
            settings.out = arg;
        }
    }
    if (settings.out.empty()) {
        Usage("no output file given");
    }
    return settings;
}

// One RGBA row: red grows to the right, green downwards, blue against both;
// alpha falls off outside an ellipse.
void MakeRow(const Settings &s, png_uint_32 y, std::vector<png_byte> &row) {
    // A one-pixel side would divide by zero, so it takes the middle of the gradient instead.
    double fy = s.height > 1 ? static_cast<double>(y) / (s.height - 1) : 0.5;
    for (png_uint_32 x = 0; x < s.width; ++x) {
        double fx = s.width > 1 ? static_cast<double>(x) / (s.width - 1) : 0.5;
        double dx = (fx - 0.5) * 2, dy = (fy - 0.5) * 2;
        double d = std::sqrt(dx * dx + dy * dy);
        // Opaque up to 0.9, clear beyond 1.3, linear between. The middle of an edge has d = 1, so
        // a = 0.75 and alpha 191; a corner has d of about 1.41 and alpha 0.
        double a = d < 0.9 ? 1.0 : d > 1.3 ? 0.0 : (1.3 - d) / 0.4;
        png_byte *p = &row[static_cast<size_t>(x) * 4];
        p[0] = static_cast<png_byte>(std::lround(255 * fx));
        p[1] = static_cast<png_byte>(std::lround(255 * fy));
        p[2] = static_cast<png_byte>(std::lround(255 * (1 - (fx + fy) / 2)));
        p[3] = static_cast<png_byte>(std::lround(255 * a));
    }
}

// libpng longjmps on errors: this frame holds nothing with a destructor.
bool Write(const Settings &s, std::FILE *file, png_structp png, png_infop info, png_bytepp rows) {
    // Returns 0 when first called; an error in any libpng call below jumps back here with a
    // nonzero value. It must therefore come before those calls.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, s.width, s.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Takes the whole image at once because Adam7 goes over the rows several times; libpng runs
    // the passes itself.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Settings settings = Parse(argc, argv);
    std::vector<std::vector<png_byte>> pixels(settings.height,
                                              std::vector<png_byte>(settings.width * 4u));
    std::vector<png_bytep> rows(settings.height);
    for (png_uint_32 y = 0; y < settings.height; ++y) {
        MakeRow(settings, y, pixels[y]);
        // These pointers lead into pixels, which must keep its size until the image is written.
        rows[y] = pixels[y].data();
    }
    std::FILE *file = std::fopen(settings.out.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "make_sample_png: %s: cannot create the file: %s\n",
                     settings.out.c_str(), std::strerror(errno));
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // If either struct cannot be created, info stays null and Write is skipped, but the cleanup
    // below still runs.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && Write(settings, file, png, info, rows.data());
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may show up only here.
    if (std::fclose(file) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "make_sample_png: %s: cannot write the image\n", settings.out.c_str());
        // Leaves no partial image behind.
        std::remove(settings.out.c_str());
        return 1;
    }
    return 0;
}
