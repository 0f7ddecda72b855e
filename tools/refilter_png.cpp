// Rewrites the image data of a PNG file with one fixed row filter for every
// row (of every Adam7 pass), keeping all other chunks as they are.
//
//     refilter_png [--level L] [--idat-bytes N] FILTER IN OUT
//         FILTER: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth
//         L: zlib's compression level, 0 (stored blocks) to 9 (the default)
//         N: the size of the IDAT chunks written (default 8192)
//
// The corpus scripts use it after ImageMagick: Debian's ImageMagick 6 logs
// the fixed filter it is asked for but writes every row with filter None, so
// the fixed strategies are applied here (the conformance photos at level 9,
// the benchmark's stored files at level 0). The input's rows are unfiltered,
// then filtered again and compressed into IDAT chunks, which take the place
// of the first IDAT chunk; later IDAT chunks are dropped. Exits 1 with a
// message when the input is not a PNG it can handle.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Load32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Store32(Bytes &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t colorType = 0;
    bool interlaced = false;

    uint32_t BitsPerPixel() const {
        static const uint32_t samples[7] = {1, 0, 3, 1, 2, 0, 4};
        return samples[colorType] * depth;
    }
};

// Adam7: first column, first row, column step, row step per pass.
constexpr uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t Count(uint32_t start, uint32_t step, uint32_t size) {
    return size > start ? (size - start + step - 1) / step : 0;
}

int Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

int Predict(int type, const uint8_t *row, const uint8_t *prior, size_t x, size_t d) {
    int a = x >= d ? row[x - d] : 0;
    int b = prior != nullptr ? prior[x] : 0;
    int c = prior != nullptr && x >= d ? prior[x - d] : 0;
    switch (type) {
        case 1: return a;
        case 2: return b;
        case 3: return (a + b) / 2;
        case 4: return Paeth(a, b, c);
        default: return 0;
    }
}

// Rows of one reduced image: unfilters them from `in` at `at` and appends
// them filtered with `type` to `out`.
void Refilter(const Bytes &in, size_t &at, Bytes &out, uint32_t rows, size_t rowBytes, size_t d,
              int type) {
    Bytes prior, raw(rowBytes);
    for (uint32_t r = 0; r < rows; ++r) {
        if (in.size() - at < rowBytes + 1) throw std::runtime_error("image data too short");
        int given = in[at];
        for (size_t x = 0; x < rowBytes; ++x) {
            raw[x] =
                uint8_t(in[at + 1 + x] +
                        Predict(given, raw.data(), prior.empty() ? nullptr : prior.data(), x, d));
        }
        at += rowBytes + 1;
        out.push_back(uint8_t(type));
        for (size_t x = 0; x < rowBytes; ++x) {
            out.push_back(uint8_t(
                raw[x] - Predict(type, raw.data(), prior.empty() ? nullptr : prior.data(), x, d)));
        }
        prior = raw;
    }
}

Bytes Inflate(const Bytes &data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("zlib");
    Bytes out;
    uint8_t buffer[65536];
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("image data does not inflate");
    return out;
}

Bytes Deflate(const Bytes &data, int level) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) {
        throw std::runtime_error("zlib compress");
    }
    out.resize(size);
    return out;
}

void AppendChunk(Bytes &out, const char *type, const uint8_t *data, size_t length) {
    Store32(out, uint32_t(length));
    size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    uLong crc = crc32(0, out.data() + typeAt, uInt(length + 4));
    Store32(out, uint32_t(crc));
}

struct Options {
    int type = 0;
    int level = 9;
    size_t idatBytes = 8192;
};

Bytes Rewrite(const Bytes &file, const Options &options) {
    const int type = options.type;
    if (file.size() < 33 || Load32(&file[12]) != 0x49484452) throw std::runtime_error("no IHDR");
    Header h;
    h.width = Load32(&file[16]);
    h.height = Load32(&file[20]);
    h.depth = file[24];
    h.colorType = file[25];
    h.interlaced = file[28] != 0;
    if (h.colorType > 6 || h.BitsPerPixel() == 0) throw std::runtime_error("bad colour type");

    Bytes compressed;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = Load32(&file[at]);
        if (Load32(&file[at + 4]) == 0x49444154) {
            compressed.insert(compressed.end(), &file[at + 8], &file[at + 8] + length);
        }
        at += size_t{length} + 12;
    }
    Bytes data = Inflate(compressed);
    Bytes filtered;
    size_t d = h.BitsPerPixel() < 8 ? 1 : h.BitsPerPixel() / 8;
    size_t in = 0;
    if (!h.interlaced) {
        Refilter(data, in, filtered, h.height, (size_t{h.width} * h.BitsPerPixel() + 7) / 8, d,
                 type);
    } else {
        for (const auto &p : kPasses) {
            uint32_t w = Count(p[0], p[2], h.width), rows = Count(p[1], p[3], h.height);
            if (w == 0 || rows == 0) continue;
            Refilter(data, in, filtered, rows, (size_t{w} * h.BitsPerPixel() + 7) / 8, d, type);
        }
    }
    Bytes idat = Deflate(filtered, options.level);

    Bytes out(file.begin(), file.begin() + 8);
    bool written = false;
    at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = Load32(&file[at]);
        size_t end = at + size_t{length} + 12;
        if (Load32(&file[at + 4]) == 0x49444154) {
            if (!written) {
                for (size_t i = 0; i < idat.size(); i += options.idatBytes) {
                    AppendChunk(out, "IDAT", idat.data() + i,
                                std::min(options.idatBytes, idat.size() - i));
                }
                written = true;
            }
        } else {
            out.insert(out.end(), file.begin() + at, file.begin() + std::min(end, file.size()));
        }
        at = end;
    }
    return out;
}

}  // namespace

// A whole decimal number from lowest to highest, or -1.
long Number(const std::string &text, long lowest, long highest) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
        return -1;
    }
    const long value = std::stol(text);
    return value >= lowest && value <= highest ? value : -1;
}

int main(int argc, char **argv) {
    Options options;
    int at = 1;
    bool usable = true;
    while (usable && at + 1 < argc && argv[at][0] == '-') {
        const std::string option = argv[at];
        const long value =
            Number(argv[at + 1], option == "--level" ? 0 : 1, option == "--level" ? 9 : 1L << 30);
        if (value < 0 || (option != "--level" && option != "--idat-bytes")) {
            usable = false;
        } else if (option == "--level") {
            options.level = int(value);
        } else {
            options.idatBytes = size_t(value);
        }
        at += 2;
    }
    options.type = usable && argc - at == 3 ? int(Number(argv[at], 0, 4)) : -1;
    if (options.type < 0) {
        std::fprintf(stderr,
                     "usage: refilter_png [--level 0-9] [--idat-bytes N] FILTER(0-4) IN OUT\n");
        return 2;
    }
    const char *in = argv[at + 1];
    const char *outPath = argv[at + 2];
    try {
        std::ifstream input(in, std::ios::binary);
        if (!input) throw std::runtime_error("cannot be opened");
        Bytes file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        Bytes out = Rewrite(file, options);
        std::ofstream output(outPath, std::ios::binary);
        output.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
        if (!output) throw std::runtime_error("cannot write " + std::string(outPath));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "refilter_png: %s: %s\n", in, error.what());
        return 1;
    }
    return 0;
}
