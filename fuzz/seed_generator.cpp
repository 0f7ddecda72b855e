// Writes the fuzzer's seed corpus: small PNG files of every colour type and
// bit depth, plain and interlaced, with every row filter, the chunks the
// filter takes in different orders, split and empty IDAT chunks, and a few
// files that are wrong on purpose (lengths, sizes, compressed data).
//
//     png_seed_generator DIRECTORY
//
// The eight signature bytes of most seeds are not PNG's: the fuzz target
// takes them as the host's choices (see png_fuzzer.cpp).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Rng {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

void Put32(Bytes &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes Be32(uint32_t v) {
    Bytes out;
    Put32(out, v);
    return out;
}

void AddChunk(Bytes &out, const char *type, const Bytes &data, bool realLength = true,
              uint32_t length = 0) {
    Put32(out, realLength ? static_cast<uint32_t>(data.size()) : length);
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    Put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

Bytes Compress(const Bytes &data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

struct Format {
    uint32_t width, height;
    uint8_t depth, type;
    bool interlaced;
};

uint32_t Samples(uint8_t type) {
    return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
}
uint32_t Bits(const Format &f) {
    return Samples(f.type) * f.depth;
}
uint64_t RowBytes(uint64_t pixels, uint32_t bits) {
    return (pixels * bits + 7) / 8;
}

uint64_t GetPixel(const Bytes &row, uint64_t x, uint32_t bits) {
    if (bits < 8) {
        const uint64_t bit = x * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    uint64_t v = 0;
    for (uint32_t k = 0; k < bits / 8; ++k) v = v << 8 | row[x * (bits / 8) + k];
    return v;
}

void SetPixel(Bytes &row, uint64_t x, uint32_t bits, uint64_t v) {
    if (bits < 8) {
        const uint64_t bit = x * bits;
        const int shift = static_cast<int>(8 - bits - bit % 8);
        row[bit / 8] =
            static_cast<uint8_t>((row[bit / 8] & ~(((1u << bits) - 1) << shift)) | (v << shift));
        return;
    }
    for (uint32_t k = bits / 8; k-- > 0; v >>= 8) row[x * (bits / 8) + k] = static_cast<uint8_t>(v);
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One filtered row: its type byte, then the row filtered against the one above.
void FilterRow(Bytes &out, uint8_t type, const Bytes &raw, const Bytes &prior, uint32_t d) {
    out.push_back(type);
    for (size_t x = 0; x < raw.size(); ++x) {
        const int a = x >= d ? raw[x - d] : 0, b = prior.empty() ? 0 : prior[x];
        const int c = x >= d && !prior.empty() ? prior[x - d] : 0;
        int predictor = 0;
        switch (type) {
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = Paeth(a, b, c); break;
            default: break;  // 0, and the types above 4, which the filter leaves alone
        }
        out.push_back(static_cast<uint8_t>(raw[x] - predictor));
    }
}

struct Pass {
    uint32_t row, column, rowStep, columnStep;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                            {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// The decompressed image data of random rows; `filter` 5 mixes all types.
Bytes ImageData(const Format &f, int filter, Rng &rng) {
    const uint32_t bits = Bits(f);
    const uint32_t d = bits >= 8 ? bits / 8 : 1;
    std::vector<Bytes> image(f.height, Bytes(RowBytes(f.width, bits)));
    for (Bytes &row : image) {
        for (uint64_t x = 0; x < f.width; ++x) {
            const uint64_t v = (uint64_t{rng.Next()} << 32 | rng.Next());
            SetPixel(row, x, bits, bits >= 64 ? v : v & ((uint64_t{1} << bits) - 1));
        }
    }
    Bytes out;
    auto emit = [&](const std::vector<Bytes> &rows) {
        Bytes prior;
        for (size_t r = 0; r < rows.size(); ++r) {
            const int type = filter == 5 ? static_cast<int>(r % 5) : filter;
            FilterRow(out, static_cast<uint8_t>(type), rows[r], prior, d);
            prior = rows[r];
        }
    };
    if (!f.interlaced) {
        emit(image);
        return out;
    }
    for (const Pass &p : kAdam7) {
        const uint32_t columns =
            f.width > p.column ? (f.width - p.column + p.columnStep - 1) / p.columnStep : 0;
        if (columns == 0) continue;
        std::vector<Bytes> rows;
        for (uint32_t y = p.row; y < f.height; y += p.rowStep) {
            Bytes row(RowBytes(columns, bits));
            for (uint32_t k = 0; k < columns; ++k) {
                SetPixel(row, k, bits,
                         GetPixel(image[y], p.column + uint64_t{k} * p.columnStep, bits));
            }
            rows.push_back(row);
        }
        emit(rows);
    }
    return out;
}

Bytes Ihdr(const Format &f, uint8_t compression = 0) {
    Bytes data = Be32(f.width);
    Put32(data, f.height);
    data.insert(data.end(), {f.depth, f.type, compression, 0, static_cast<uint8_t>(f.interlaced)});
    return data;
}

class Writer {
public:
    explicit Writer(std::string dir) : dir_(std::move(dir)) {}

    // Begins a file: PNG's signature, or eight bytes of host choices.
    Bytes Begin() {
        Bytes out;
        if (count_ % 4 == 0) {
            out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        } else {
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(choices_.Next()));
        }
        return out;
    }

    void Write(const Bytes &file) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%04u.png", count_++);
        FILE *out = std::fopen((dir_ + name).c_str(), "wb");
        if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
            std::perror((dir_ + name).c_str());
            std::exit(1);
        }
        std::fclose(out);
    }

    unsigned count() const { return count_; }

private:
    std::string dir_;
    unsigned count_ = 0;
    Rng choices_{0x5EED};
};

// IDAT chunks of the given sizes (0: an empty chunk), the rest in a last one.
void AddImageData(Bytes &out, const Bytes &compressed, const std::vector<size_t> &sizes) {
    size_t at = 0;
    for (size_t size : sizes) {
        if (at + size > compressed.size()) size = compressed.size() - at;
        AddChunk(out, "IDAT", Bytes(compressed.begin() + at, compressed.begin() + at + size));
        at += size;
    }
    if (at < compressed.size() || sizes.empty()) {
        AddChunk(out, "IDAT", Bytes(compressed.begin() + at, compressed.end()));
    }
}

Bytes Palette(uint32_t entries, Rng &rng) {
    Bytes data;
    for (uint32_t i = 0; i < 3 * entries; ++i) data.push_back(static_cast<uint8_t>(rng.Next()));
    return data;
}

// The chunks the filter takes, in an order picked by `variant`.
void AddAncillary(Bytes &out, const Format &f, unsigned variant, Rng &rng) {
    const uint32_t entries = f.type == 3 ? 1u << std::min<uint32_t>(f.depth, 8) : 16;
    Bytes trns;
    switch (f.type) {
        case 0: trns = {0, static_cast<uint8_t>(rng.Next())}; break;
        case 2: trns = {0, 1, 0, 2, 0, 3}; break;
        case 3:
            trns = Palette(entries, rng);
            trns.resize(entries / 2 + 1);
            trns[0] = 0;
            break;
        default: trns = {0, 0}; break;  // ignored for images with alpha
    }
    const uint32_t gammas[] = {45455, 100000, 120000, 5000, 4999, 404999, 450000, 0xFFFFFFFF};
    switch (variant % 6) {
        case 0: break;
        case 1:
            if (f.type == 3 || f.type == 2) AddChunk(out, "PLTE", Palette(entries, rng));
            AddChunk(out, "tRNS", trns);
            break;
        case 2:
            AddChunk(out, "gAMA", Be32(gammas[rng.Next() % 8]));
            AddChunk(out, "pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0E, 0xC4, 1});
            if (f.type == 3) AddChunk(out, "PLTE", Palette(entries, rng));
            break;
        case 3:  // tRNS before PLTE, unknown chunks between
            AddChunk(out, "tRNS", trns);
            AddChunk(out, "tEXt", {'K', 0, 'v'});
            if (f.type == 3) AddChunk(out, "PLTE", Palette(entries, rng));
            AddChunk(out, "prVt", Palette(5, rng));
            break;
        case 4:  // everything, twice over where it may repeat
            AddChunk(out, "gAMA", Be32(45455));
            AddChunk(out, "gAMA", Be32(gammas[rng.Next() % 8]));
            AddChunk(out, "pHYs", {0, 0, 0, 1, 0, 0, 0, 2, 0});
            AddChunk(out, "bKGD", {0, 0});
            AddChunk(out, "PLTE", Palette(entries, rng));
            AddChunk(out, "tRNS", trns);
            break;
        default:  // chunks shorter than the filter reads
            AddChunk(out, "gAMA", {1, 2});
            AddChunk(out, "pHYs", {0, 0, 0, 1});
            AddChunk(out, "tRNS", {7});
            if (f.type == 3) AddChunk(out, "PLTE", Palette(entries, rng));
            break;
    }
}

void Standard(Writer &w) {
    struct Kind {
        uint8_t type;
        std::vector<uint8_t> depths;
    };
    const Kind kinds[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {8, 8}, {9, 9}, {17, 5}, {33, 3}, {5, 13}};
    Rng rng{1};
    unsigned n = 0;
    for (const Kind &kind : kinds) {
        for (uint8_t depth : kind.depths) {
            for (bool interlaced : {false, true}) {
                for (int filter = 0; filter <= 5; ++filter, ++n) {
                    const auto &size = sizes[n % 7];
                    const Format f{size[0], size[1], depth, kind.type, interlaced};
                    Bytes out = w.Begin();
                    AddChunk(out, "IHDR", Ihdr(f));
                    AddAncillary(out, f, n, rng);
                    const Bytes compressed = Compress(ImageData(f, filter, rng), n % 10);
                    std::vector<size_t> split;
                    if (n % 3 == 1) split = {compressed.size() / 2};
                    if (n % 3 == 2) split = {1, 0, 2, 0, 5};
                    AddImageData(out, compressed, split);
                    AddChunk(out, "IEND", {});
                    w.Write(out);
                }
            }
        }
    }
}

// Every interlaced size from 1x1 to 9x9, 8-bit grey and 2-bit palette.
void InterlacedSizes(Writer &w) {
    Rng rng{2};
    for (uint32_t height = 1; height <= 9; ++height) {
        for (uint32_t width = 1; width <= 9; ++width) {
            const Format f{width, height, static_cast<uint8_t>((width + height) % 2 ? 8 : 2),
                           static_cast<uint8_t>((width + height) % 2 ? 0 : 3), true};
            Bytes out = w.Begin();
            AddChunk(out, "IHDR", Ihdr(f));
            if (f.type == 3) AddChunk(out, "PLTE", Palette(4, rng));
            AddImageData(out, Compress(ImageData(f, 5, rng), 6), {});
            AddChunk(out, "IEND", {});
            w.Write(out);
        }
    }
}

// Files that are wrong in one place each.
void Damaged(Writer &w) {
    Rng rng{3};
    const Format grey{16, 16, 8, 0, false};
    const Bytes data = ImageData(grey, 5, rng);
    const Bytes compressed = Compress(data, 6);
    auto start = [&](const Format &f) {
        Bytes out = w.Begin();
        AddChunk(out, "IHDR", Ihdr(f));
        return out;
    };
    {  // a chunk length of 2^32 - 1 before the image data
        Bytes out = start(grey);
        AddChunk(out, "tEXt", {1, 2, 3}, false, 0xFFFFFFFF);
        AddImageData(out, compressed, {});
        w.Write(out);
    }
    {  // an IDAT chunk whose length reaches beyond 2 GiB
        Bytes out = start(grey);
        AddChunk(out, "IDAT", compressed, false, 0x7FFFFFF0);
        w.Write(out);
    }
    {  // a palette far longer than the chunk buffer, and its mask
        const Format f{4, 4, 8, 3, false};
        Bytes out = start(f);
        AddChunk(out, "PLTE", Palette(2000, rng));
        AddChunk(out, "tRNS", Bytes(5000, 0));
        AddImageData(out, Compress(ImageData(f, 0, rng), 6), {});
        w.Write(out);
    }
    {  // a thousand empty IDAT chunks before the data
        Bytes out = start(grey);
        for (int i = 0; i < 1000; ++i) AddChunk(out, "IDAT", {});
        AddImageData(out, compressed, {});
        AddChunk(out, "IEND", {});
        w.Write(out);
    }
    {  // the image data in hundreds of chunks of a few bytes
        const Bytes many = Compress(ImageData(Format{24, 24, 8, 2, true}, 5, rng), 0);
        std::vector<size_t> sizes;
        for (size_t at = 0, i = 0; at < many.size(); ++i) {
            sizes.push_back(1 + i % 3);
            at += sizes.back();
        }
        Bytes out = start(Format{24, 24, 8, 2, true});
        AddImageData(out, many, sizes);
        AddChunk(out, "IEND", {});
        w.Write(out);
    }
    {  // the image data interrupted by another chunk
        Bytes out = start(grey);
        AddChunk(out, "IDAT", Bytes(compressed.begin(), compressed.begin() + 20));
        AddChunk(out, "tEXt", {'a', 0, 'b'});
        AddChunk(out, "IDAT", Bytes(compressed.begin() + 20, compressed.end()));
        AddChunk(out, "IEND", {});
        w.Write(out);
    }
    {  // compressed data cut short, and corrupted
        Bytes out = start(grey);
        AddImageData(out, Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2),
                     {});
        w.Write(out);
        Bytes bad = compressed;
        bad[bad.size() / 2] ^= 0x55;
        out = start(grey);
        AddImageData(out, bad, {});
        w.Write(out);
    }
    {  // far more decoded data than the image needs: 4 MiB of zeros
        Bytes out = start(Format{4, 4, 8, 0, true});
        AddImageData(out, Compress(Bytes(4u << 20, 0), 9), {});
        w.Write(out);
    }
    {  // a tall image with a few rows of data
        Bytes out = start(Format{1, 0x7FFFFFFF, 1, 0, false});
        AddImageData(out, Compress(Bytes(64, 1), 9), {});
        w.Write(out);
        out = start(Format{3, 0xFFFFFFF, 8, 6, true});
        AddImageData(out, Compress(Bytes(4096, 4), 9), {});
        w.Write(out);
    }
    {  // rows beyond 32-bit sizes, and a wide image
        Bytes out = start(Format{0x20000000, 1, 16, 6, false});
        AddImageData(out, compressed, {});
        w.Write(out);
        out = start(Format{100000, 2, 16, 6, false});
        AddImageData(out, Compress(Bytes(1600002, 0), 9), {});
        w.Write(out);
    }
    {  // zero width and zero height
        for (const Format &f :
             {Format{0, 5, 8, 0, false}, Format{5, 0, 8, 2, true}, Format{0, 0, 1, 3, true}}) {
            Bytes out = start(f);
            AddImageData(out, Compress(Bytes(5, 0), 6), {});
            w.Write(out);
        }
    }
    {  // filter types above 4, and an IHDR of the wrong length or kind
        const Format f{6, 6, 8, 2, true};
        Bytes raw = ImageData(f, 0, rng);
        for (size_t i = 0; i < raw.size(); i += 19) raw[i] = static_cast<uint8_t>(5 + i % 250);
        Bytes out = start(f);
        AddImageData(out, Compress(raw, 6), {});
        w.Write(out);
        out = w.Begin();
        AddChunk(out, "IHDR", Bytes(14, 1));
        w.Write(out);
        out = w.Begin();
        Bytes ihdr = Ihdr(grey);
        ihdr[8] = 3;  // bit depth 3
        AddChunk(out, "IHDR", ihdr);
        AddImageData(out, compressed, {});
        w.Write(out);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    Writer writer(argv[1]);
    Standard(writer);
    InterlacedSizes(writer);
    Damaged(writer);
    std::printf("%u seeds written to %s\n", writer.count(), argv[1]);
    return 0;
}
