/*
 * Assembles PNG bytes in memory for tests. Numbers become big-endian bytes, ChunkBytes frames a
 * chunk's data with length, type and CRC, and whatever a PngBuilder method adds reaches bytes_
 * through Raw. Bytes are only appended, so the order of the calls is the order in the file. Image
 * data goes from filtered rows through Compress to SplitIdat, which cuts the one zlib stream into
 * chunks without regard to rows.
 */
#include "support/png_builder.h"

#include <zlib.h>

#include <algorithm>

namespace pngtest {

Bytes Be32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Be16(uint16_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Head(const Bytes &bytes, size_t n) {
    return Bytes(bytes.begin(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

Bytes IhdrData(const IhdrFields &f) {
    return Concat({Be32(f.width),
                   Be32(f.height),
                   {f.bitDepth, f.colorType, f.compression, f.filterMethod, f.interlace}});
}

uint32_t ChunkCrc(const std::string &type, const Bytes &data) {
    uLong crc = crc32(0, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(type.data()), static_cast<uInt>(type.size()));
    if (!data.empty()) {  // zlib's crc32 answers 0 for a null buffer, whatever crc was
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    }
    return static_cast<uint32_t>(crc);
}

Bytes ChunkBytes(const std::string &type, const Bytes &data, const ChunkOptions &options) {
    // An override changes just the length field and all of data is still written, so a length of 5
    // over 3 data bytes makes a reader take the first two CRC bytes as data.
    Bytes chunk = Be32(options.length.value_or(static_cast<uint32_t>(data.size())));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    if (!options.omitCrc) {
        const Bytes crc = Be32(options.crc.value_or(ChunkCrc(type, data)));
        chunk.insert(chunk.end(), crc.begin(), crc.end());
    }
    return chunk;
}

Bytes Compress(const Bytes &data, int level) {
    // compressBound gives the largest size compress2 can need for this input. The call then sets
    // size to the bytes really written, and out is cut down to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

Bytes FilterNone(const Bytes &raw, uint32_t rowBytes) {
    Bytes out;
    // rowBytes is the step of the loop, so it must not be 0. The last row may be short: 7 raw
    // bytes with rowBytes 3 give rows of 3, 3 and 1.
    for (size_t at = 0; at < raw.size(); at += rowBytes) {
        out.push_back(0);
        const size_t end = std::min(raw.size(), at + rowBytes);
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

PngBuilder::PngBuilder(bool signature) {
    if (signature) Signature();
}

PngBuilder &PngBuilder::Signature() {
    return Raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
}

PngBuilder &PngBuilder::WrongSignature() {
    return Raw({'N', 'O', 'T', ' ', 'A', 'P', 'N', 'G'});
}

PngBuilder &PngBuilder::Ihdr(const IhdrFields &fields, const ChunkOptions &options) {
    return Chunk("IHDR", IhdrData(fields), options);
}

PngBuilder &PngBuilder::Chunk(const std::string &type, const Bytes &data,
                              const ChunkOptions &options) {
    return Raw(ChunkBytes(type, data, options));
}

PngBuilder &PngBuilder::Idat(const Bytes &data, const ChunkOptions &options) {
    return Chunk("IDAT", data, options);
}

PngBuilder &PngBuilder::ImageData(const Bytes &filtered, int level,
                                  const std::vector<size_t> &sizes) {
    return SplitIdat(Compress(filtered, level), sizes);
}

PngBuilder &PngBuilder::SplitIdat(const Bytes &data, const std::vector<size_t> &sizes) {
    size_t at = 0;
    // Each size takes the next bytes, clamped to what is left, so sizes past the end of data still
    // add empty chunks. Twenty bytes with sizes {10, 0, 5} become chunks of 10, 0, 5 and 5.
    for (size_t size : sizes) {
        const size_t end = std::min(data.size(), at + size);
        Idat(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(end)));
        at = end;
    }
    // With no sizes one chunk is written even for empty data, so the file still has an IDAT.
    if (at < data.size() || sizes.empty()) {
        Idat(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end()));
    }
    return *this;
}

PngBuilder &PngBuilder::Iend() {
    return Chunk("IEND");
}

PngBuilder &PngBuilder::Raw(const Bytes &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes SimplePng(const IhdrFields &fields, const Bytes &filtered, const std::vector<size_t> &sizes) {
    return PngBuilder().Ihdr(fields).ImageData(filtered, 6, sizes).Iend().Build();
}

}  // namespace pngtest
