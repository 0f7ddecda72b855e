// PNG files built in code, correct by default and wrong where a test asks.
//
//     using pngtest::PngBuilder;
//     std::vector<uint8_t> png = PngBuilder()             // the PNG signature first
//         .Ihdr({.width = 4, .height = 2, .bitDepth = 8, .colorType = 0})
//         .Chunk("gAMA", pngtest::Be32(45455))
//         .ImageData(filtered, 6, {10, 0, 5})  // zlib level 6, IDATs of 10, 0 and 5
//         .Iend()                              // bytes, the rest in a last IDAT
//         .Build();
//
// `filtered` is the decoded stream as it should come out of the inflater: per row one
// filter-type byte and the row (FilterNone() adds type-0 bytes to raw rows).
// Chunks get their real length and a correct CRC (zlib's crc32 over type and data)
// unless ChunkOptions says otherwise. Nothing is validated: any field may hold any value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<uint8_t>;

struct IhdrFields {
    uint32_t width = 1;
    uint32_t height = 1;
    uint8_t bitDepth = 8;
    uint8_t colorType = 0;
    uint8_t compression = 0;
    uint8_t filterMethod = 0;
    uint8_t interlace = 0;
};

struct ChunkOptions {
    std::optional<uint32_t> length;  // length field written instead of the data's size
    std::optional<uint32_t> crc;     // CRC written instead of the correct one
    bool omitCrc = false;            // no CRC at all (e.g. a file that ends there)
};

Bytes Be32(uint32_t value);
Bytes Be16(uint16_t value);
Bytes Concat(std::initializer_list<Bytes> parts);
// The first n bytes (all when there are fewer).
Bytes Head(const Bytes &bytes, size_t n);

// The 13 data bytes of an IHDR chunk.
Bytes IhdrData(const IhdrFields &fields);
// zlib's crc32 over the four type letters and the data.
uint32_t ChunkCrc(const std::string &type, const Bytes &data);
// One chunk: length, type, data, CRC.
Bytes ChunkBytes(const std::string &type, const Bytes &data, const ChunkOptions &options = {});
// A zlib stream of data at the given level (0: stored blocks only).
Bytes Compress(const Bytes &data, int level = 6);
// Raw rows of rowBytes bytes each, with a filter-type byte 0 before every row.
Bytes FilterNone(const Bytes &raw, uint32_t rowBytes);

class PngBuilder {
public:
    // Starts with the PNG signature; pass false to start with no signature at all.
    explicit PngBuilder(bool signature = true);

    PngBuilder &Signature();       // the eight signature bytes
    PngBuilder &WrongSignature();  // eight bytes that are not the signature
    PngBuilder &Ihdr(const IhdrFields &fields, const ChunkOptions &options = {});
    PngBuilder &Chunk(const std::string &type, const Bytes &data = {},
                      const ChunkOptions &options = {});
    PngBuilder &Idat(const Bytes &data, const ChunkOptions &options = {});
    // Compresses `filtered` and stores it in IDAT chunks of the given data sizes (0 for
    // a zero-length chunk), the rest in one last chunk (none when nothing is left).
    PngBuilder &ImageData(const Bytes &filtered, int level = 6,
                          const std::vector<size_t> &sizes = {});
    // The same for data that is already compressed (or not zlib at all).
    PngBuilder &SplitIdat(const Bytes &data, const std::vector<size_t> &sizes);
    PngBuilder &Iend();
    PngBuilder &Raw(const Bytes &bytes);  // appended as they are

    size_t size() const { return bytes_.size(); }
    const Bytes &Build() const { return bytes_; }

private:
    Bytes bytes_;
};

// Signature, IHDR, IDAT chunks from the filtered data (level 6), IEND.
Bytes SimplePng(const IhdrFields &fields, const Bytes &filtered,
                const std::vector<size_t> &sizes = {});

}  // namespace pngtest
