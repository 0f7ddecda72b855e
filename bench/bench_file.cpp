/*
 * Loads one PNG file into memory and derives what the benchmarks need to know about it.
 * LoadBenchFile walks the chunks in file order, filling in the header, palette, gamma and joined
 * image data, then hands the finished header to the size arithmetic and the joined data to zlib.
 * The sizes and the filter counts therefore depend on the walk having finished, and the palette
 * alphas on the header and palette chunks having come before them. The Adam7 table serves both the
 * predicted size and the row offsets, so the two calculations have to stay in step.
 */
#include "bench_file.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pngbench {
namespace {

// Reads a big-endian number, so bytes 00 00 01 02 give 258. The casts widen each byte before the
// shift, because a byte promoted to int could overflow when shifted by 24.
uint32_t Load32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Adam7: first row, first column, row step, column step of each pass.
constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                               {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// Counts the filter-type byte of every row, inflating the image data a
// piece at a time (the whole of it is never held).
std::array<uint64_t, 6> CountFilterRows(const BenchFile &file) {
    std::array<uint64_t, 6> counts{};
    std::vector<uint64_t> rowStarts;  // offsets of the filter-type bytes, ascending
    const PngHeader &h = file.header;
    // Runs on across passes, since their rows follow one another in a single inflated stream.
    uint64_t at = 0;
    for (int pass = 0; pass < (h.interlace != 0 ? 7 : 1); ++pass) {
        const auto *p = kPasses[pass];
        // Rounds (height - first row) / step up. The comparison comes first because the
        // subtraction is unsigned and would wrap: for the third pass (first row 4, step 8), height
        // 5 gives (5 - 4 + 7) / 8 = 1 row and height 4 gives none.
        const uint64_t rows = h.interlace == 0            ? h.height
                              : h.height > uint32_t(p[0]) ? (h.height - p[0] + p[2] - 1) / p[2]
                                                          : 0;
        const uint64_t columns = h.interlace == 0           ? h.width
                                 : h.width > uint32_t(p[1]) ? (h.width - p[1] + p[3] - 1) / p[3]
                                                            : 0;
        // A pass without columns stores no filter-type bytes either, so counting its rows would
        // shift every later offset.
        if (rows == 0 || columns == 0) continue;
        const uint64_t stride = RowBytes(h, static_cast<uint32_t>(columns)) + 1;
        for (uint64_t y = 0; y < rows; ++y, at += stride) rowStarts.push_back(at);
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return counts;
    zs.next_in = const_cast<Bytef *>(file.idat.data());
    zs.avail_in = static_cast<uInt>(file.idat.size());
    Bytes piece(size_t{1} << 20);
    uint64_t offset = 0;  // of piece[0] in the inflated data
    size_t next = 0;      // the next row start to count
    int rc = Z_OK;
    // Stops once the last row start is counted, or when zlib reports the end of the stream or an
    // error. Damaged or short data thus yields the counts reached so far, not an exception.
    while (rc == Z_OK && next < rowStarts.size()) {
        zs.next_out = piece.data();
        zs.avail_out = static_cast<uInt>(piece.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t made = piece.size() - zs.avail_out;
        // next carries over between pieces, which works because the offsets ascend. With offset
        // 1048576, a row starting at 1048600 is found at piece[24].
        for (; next < rowStarts.size() && rowStarts[next] < offset + made; ++next) {
            // Type bytes above 4 all land in slot 5.
            counts[std::min<size_t>(piece[rowStarts[next] - offset], 5)]++;
        }
        offset += made;
    }
    inflateEnd(&zs);
    return counts;
}

}  // namespace

// Each share is rounded by itself, so the sum may miss 100: three types with one row each print
// 33% three times. No rows at all print as 0% rather than dividing by zero.
std::string FilterMix(const std::array<uint64_t, 6> &rows) {
    static const char *const kNames[] = {"None", "Sub", "Up", "Average", "Paeth", "other"};
    uint64_t total = 0;
    for (uint64_t n : rows) total += n;
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 5 && rows[i] == 0) continue;
        const double percent = total ? 100.0 * static_cast<double>(rows[i]) / total : 0;
        text += (i ? ", " : "") + std::string(kNames[i]) + " " +
                std::to_string(static_cast<int>(std::lround(percent))) + "%";
    }
    return text;
}

int Channels(uint8_t colorType) {
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The width is a parameter so that the narrower Adam7 passes can use it too. Ten 1-bit grey pixels
// take (10 + 7) / 8 = 2 bytes; the product is formed in 64 bits so that large widths do not
// overflow.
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
        // An empty pass adds nothing, not even filter bytes: a 1x1 8-bit grey interlaced image has
        // only its first pass, 1 * (1 + 1) = 2 bytes.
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
    // The error_code form does not throw, so a missing file is reported below together with a
    // failed open.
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
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk: length 4, type 4, data 13, CRC 4.
    // The type therefore sits at offset 12.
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
        // The loop condition guarantees at + 12 <= size, so this subtraction cannot wrap, and
        // everything read from data below stays inside the file.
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
            // Palette entries start opaque, so those past the end of a short tRNS chunk keep alpha
            // 255, and surplus alphas are ignored.
            if (file.header.colorType == 3) {
                for (uint32_t i = 0; i < length && i < file.palette.size(); ++i) {
                    file.palette[i][3] = data[i];
                }
            } else {
                file.colorKey = true;
            }
        } else if (std::memcmp(type, "gAMA", 4) == 0 && length >= 4 && file.idat.empty()) {
            file.gamma = Load32(data);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // Consecutive IDAT chunks carry one zlib stream, cut at arbitrary points, so they must
            // be joined before inflating.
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
    // Rounds down once over the whole image, unlike the stored rows: 10x10 at 1 bit gives 100 / 8
    // = 12 bytes, while its rows take 2 bytes each.
    file.decodedBytes = uint64_t{file.header.width} * file.header.height * bitsPerPixel / 8;
    file.filterRows = CountFilterRows(file);
    return file;
}

}  // namespace pngbench
