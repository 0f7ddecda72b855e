#include "bench_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pngbench {
namespace {

uint32_t Load32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Adam7: first row, first column, row step, column step of each pass.
constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                               {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

}  // namespace

int Channels(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

uint64_t RowBytes(const PngHeader &header, uint32_t width) {
    uint64_t bits = uint64_t{width} * Channels(header.colorType) * header.depth;
    return (bits + 7) / 8;
}

uint64_t FilteredBytes(const PngHeader &header) {
    if (header.interlace == 0) {
        return uint64_t{header.height} * (RowBytes(header, header.width) + 1);
    }
    uint64_t total = 0;
    for (const auto &pass : kPasses) {
        uint64_t rows = header.height > uint32_t(pass[0])
                            ? (header.height - pass[0] + pass[2] - 1) / pass[2]
                            : 0;
        uint64_t columns =
            header.width > uint32_t(pass[1]) ? (header.width - pass[1] + pass[3] - 1) / pass[3] : 0;
        if (rows != 0 && columns != 0) {
            total += rows * (RowBytes(header, static_cast<uint32_t>(columns)) + 1);
        }
    }
    return total;
}

BenchFile LoadBenchFile(const std::string &path, const std::string &name) {
    BenchFile file;
    file.path = path;
    file.name = name;
    // Read at the file's size, and the image data reserved at it, so that
    // loading leaves no freed memory behind: peak-memory measurements of a
    // decode then show the decoder's own memory.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) {
        throw std::runtime_error(path + ": cannot be opened");
    }
    file.bytes.resize(size);
    if (!in.read(reinterpret_cast<char *>(file.bytes.data()), static_cast<std::streamsize>(size))) {
        throw std::runtime_error(path + ": cannot be read");
    }
    file.idat.reserve(size);
    const Bytes &b = file.bytes;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 33 || std::memcmp(b.data(), kSignature, 8) != 0 ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
        throw std::runtime_error(path + ": not a PNG file");
    }
    size_t at = 8;
    bool ended = false;
    while (at + 12 <= b.size() && !ended) {
        uint32_t length = Load32(&b[at]);
        const uint8_t *type = &b[at + 4];
        const uint8_t *data = &b[at + 8];
        if (length > b.size() - at - 12) {
            throw std::runtime_error(path + ": a chunk runs past the end of the file");
        }
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
            file.header = {Load32(data), Load32(data + 4), data[8], data[9], data[12]};
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            for (uint32_t i = 0; i + 3 <= length; i += 3) {
                file.palette.push_back({data[i], data[i + 1], data[i + 2], 255});
            }
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            file.hasTrns = true;
            if (file.header.colorType == 3) {
                for (uint32_t i = 0; i < length && i < file.palette.size(); ++i) {
                    file.palette[i][3] = data[i];
                }
            } else {
                file.colorKey = true;
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            file.idat.insert(file.idat.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        at += 12 + length;
    }
    if (file.header.width == 0 || file.header.height == 0 || file.idat.empty()) {
        throw std::runtime_error(path + ": no image data");
    }
    file.filteredBytes = FilteredBytes(file.header);
    uint64_t bitsPerPixel = uint64_t(Channels(file.header.colorType)) * file.header.depth;
    file.decodedBytes = uint64_t{file.header.width} * file.header.height * bitsPerPixel / 8;
    return file;
}

}  // namespace pngbench
