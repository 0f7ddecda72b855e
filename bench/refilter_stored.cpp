// Rewrites an 8-bit RGB or RGBA PNG file so that every row carries one fixed
// filter type and the image data is stored, not compressed (deflate level 0):
// the benchmark's "stored" files, whose decoding time is the unfiltering and
// the copies around it, with next to no inflating.
//
//     refilter_stored FILTER IN OUT     FILTER: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth
//
// The input is read with libpng (any non-interlaced 8-bit RGB or RGBA file);
// the output has IHDR, IDAT chunks of 32 KiB and IEND, nothing else. Exits 1
// with a message when the input is not such a file.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kIdatBytes = 32 * 1024;

[[noreturn]] void Fail(const std::string &why) {
    std::fprintf(stderr, "refilter_stored: %s\n", why.c_str());
    std::exit(1);
}

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = 0;
    size_t pixelBytes = 0;
    std::vector<Bytes> rows;
};

Image ReadImage(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) Fail(std::string(path) + ": cannot be opened");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Image image;
    if (setjmp(png_jmpbuf(png))) Fail(std::string(path) + ": libpng cannot read it");
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_interlace_type(png, info) != 0 ||
        (image.colorType != PNG_COLOR_TYPE_RGB && image.colorType != PNG_COLOR_TYPE_RGBA)) {
        Fail(std::string(path) + ": not a non-interlaced 8-bit RGB or RGBA file");
    }
    image.pixelBytes = image.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
    image.rows.assign(image.height, Bytes(image.width * image.pixelBytes));
    for (Bytes &row : image.rows) png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return image;
}

uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Appends the filter byte and the row filtered with type (prior: the row above, or null).
void FilterRow(int type, const Bytes &row, const Bytes *prior, size_t d, Bytes &out) {
    out.push_back(static_cast<uint8_t>(type));
    for (size_t x = 0; x < row.size(); ++x) {
        int a = x >= d ? row[x - d] : 0;
        int b = prior != nullptr ? (*prior)[x] : 0;
        int c = prior != nullptr && x >= d ? (*prior)[x - d] : 0;
        int predictor = 0;
        switch (type) {
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = Paeth(a, b, c); break;
            default: break;
        }
        out.push_back(static_cast<uint8_t>(row[x] - predictor));
    }
}

void Put32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(Bytes &out, const char *type, const uint8_t *data, size_t length) {
    Put32(out, static_cast<uint32_t>(length));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    uLong crc = crc32(0, out.data() + start, static_cast<uInt>(length + 4));
    Put32(out, static_cast<uint32_t>(crc));
}

Bytes Store(const Bytes &filtered) {
    uLongf bound = compressBound(filtered.size());
    Bytes stored(bound);
    if (compress2(stored.data(), &bound, filtered.data(), filtered.size(), 0) != Z_OK) {
        Fail("zlib cannot store the image data");
    }
    stored.resize(bound);
    return stored;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 || std::strlen(argv[1]) != 1 || argv[1][0] < '0' || argv[1][0] > '4') {
        std::fprintf(stderr, "usage: refilter_stored FILTER(0-4) IN.png OUT.png\n");
        return 2;
    }
    int type = argv[1][0] - '0';
    Image image = ReadImage(argv[2]);
    Bytes filtered;
    filtered.reserve(image.height * (image.width * image.pixelBytes + 1));
    for (uint32_t y = 0; y < image.height; ++y) {
        FilterRow(type, image.rows[y], y > 0 ? &image.rows[y - 1] : nullptr, image.pixelBytes,
                  filtered);
    }
    Bytes stored = Store(filtered);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    Put32(ihdr, image.width);
    Put32(ihdr, image.height);
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(image.colorType), 0, 0, 0});
    PutChunk(out, "IHDR", ihdr.data(), ihdr.size());
    for (size_t at = 0; at < stored.size(); at += kIdatBytes) {
        size_t length = stored.size() - at < kIdatBytes ? stored.size() - at : kIdatBytes;
        PutChunk(out, "IDAT", stored.data() + at, length);
    }
    PutChunk(out, "IEND", nullptr, 0);

    FILE *file = std::fopen(argv[3], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0) {
        Fail(std::string(argv[3]) + ": cannot be written");
    }
    return 0;
}
