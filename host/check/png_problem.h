// The first thing wrong with a PNG file, as the checker reports it: where it
// lies (a chunk and the file offset of its length field) and what is wrong.
#pragma once

#include <cstdint>
#include <string>

namespace pngfilter::host {

struct PngProblem {
    std::string chunk;    // the chunk's four letters; empty for the signature or the file
    uint64_t offset = 0;  // the chunk's first byte (its length field), or the byte concerned
    std::string what;     // a plain sentence, lower case, no full stop

    // "IDAT chunk at offset 57: the CRC is wrong (...)"; "at offset 0: ..." without a chunk.
    std::string Text() const;
};

// The chunk type as text: its four letters, or else in double quotes, bytes
// that are not printable (and '"', '\\') as \xHH.
std::string ChunkTypeText(const uint8_t type[4]);

}  // namespace pngfilter::host
