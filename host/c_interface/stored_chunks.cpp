/*
 * Steps through the chunks of a PNG file to collect the header fields, palette, transparency and
 * gamma, and to tell whether the file ends early. Walk checks the signature, then goes from header
 * to header and hands each to a visitor, whose false answer ends the walk. ReadStoredChunks stops
 * at the first IDAT, so later chunks do not count; EndsCutShort goes on to IEND. Reads name their
 * own offset, so the two share no position.
 */
#include "c_interface/stored_chunks.h"

#include <cstring>

namespace pngfilter::host {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kMaxLength = 0x7FFFFFFFu;
constexpr size_t kMaxKept = 4096;  // PLTE and tRNS data kept (768 and 256 are all PNG allows)

uint32_t Be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ReadFull(ByteSource &source, int64_t offset, uint8_t *out, size_t count) {
    return source.ReadAt(offset, out, count) == static_cast<int64_t>(count);
}

bool ReadData(ByteSource &source, int64_t offset, uint32_t length, std::vector<uint8_t> &out) {
    // Tested before the resize, so a huge length in a chunk header cannot make the vector take
    // that much memory. After a failed read out keeps its new size, so callers must go by the
    // result.
    if (length > kMaxKept) {
        return false;
    }
    out.resize(length);
    return ReadFull(source, offset, out.data(), length);
}

// Calls visit(type, offset of the length field, data length) for each chunk
// whose header can be read, until it answers false; the answer of the walk
// is whether it ended at an IEND chunk within the file.
template <typename Visit>
bool Walk(ByteSource &source, Visit visit) {
    uint8_t signature[8];
    if (!ReadFull(source, 0, signature, 8) || std::memcmp(signature, kSignature, 8) != 0) {
        return false;
    }
    int64_t offset = 8;
    uint8_t header[8];
    while (ReadFull(source, offset, header, 8)) {
        uint32_t length = Be32(header);
        if (length > kMaxLength) {
            return false;
        }
        char type[5] = {char(header[4]), char(header[5]), char(header[6]), char(header[7]), 0};
        if (!visit(type, offset, length)) {
            return true;
        }
        // Length, type and CRC take 12 bytes beside the data: a chunk at 8 with 13 data bytes has
        // its data at 16, its CRC at 29 and the next chunk at 33. The sum is 64-bit, so a length
        // near kMaxLength does not overflow it.
        int64_t next = offset + 12 + length;
        if (std::memcmp(type, "IEND", 4) == 0) {
            uint8_t crc[4];
            // Reading the CRC shows that the chunk is there to its last byte; its header alone
            // would not.
            return ReadFull(source, offset + 8 + length, crc, 4);
        }
        offset = next;
    }
    return false;
}

}  // namespace

StoredChunks ReadStoredChunks(ByteSource &source) {
    StoredChunks facts;
    bool srgb = false;
    uint32_t gamma = 0;
    uint8_t signature[8];
    facts.signature =
        ReadFull(source, 0, signature, 8) && std::memcmp(signature, kSignature, 8) == 0;
    Walk(source, [&](const char *type, int64_t offset, uint32_t length) {
        int64_t data = offset + 8;
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13 && !facts.haveHeader) {
            uint8_t ihdr[13];
            if (ReadFull(source, data, ihdr, 13)) {
                facts.haveHeader = true;
                facts.width = Be32(ihdr);
                facts.height = Be32(ihdr + 4);
                facts.bitDepth = ihdr[8];
                facts.colorType = ihdr[9];
                facts.interlace = ihdr[12];
            }
        } else if (std::memcmp(type, "PLTE", 4) == 0 && !facts.havePalette) {
            facts.havePalette = ReadData(source, data, length, facts.palette);
        } else if (std::memcmp(type, "tRNS", 4) == 0 && !facts.haveTransparency) {
            facts.haveTransparency = ReadData(source, data, length, facts.transparency);
            // Set as the chunks pass, so it is true only if a PLTE was read before this tRNS.
            facts.transparencyAfterPalette = facts.havePalette;
        } else if (std::memcmp(type, "gAMA", 4) == 0) {
            facts.gammaChunks.push_back(offset);
            uint8_t value[4];
            if (gamma == 0 && length == 4 && ReadFull(source, data, value, 4)) {
                gamma = Be32(value);
            }
        } else if (std::memcmp(type, "sRGB", 4) == 0) {
            srgb = true;
        }
        return std::memcmp(type, "IDAT", 4) != 0 && std::memcmp(type, "IEND", 4) != 0;
    });
    facts.gamma = srgb ? 45455 : gamma;
    return facts;
}

bool EndsCutShort(ByteSource &source) {
    int64_t size = source.Size();
    bool beyond = false;
    bool ended = Walk(source, [&](const char *, int64_t offset, uint32_t length) {
        beyond = size != ByteSource::kSizeUnknown && offset + 12 + int64_t{length} > size;
        return !beyond;
    });
    // A visitor that stops the walk makes Walk answer true, so beyond has to be asked separately.
    // With an unknown size beyond stays false, and a cut shows as a failed read instead.
    return beyond || !ended;
}

}  // namespace pngfilter::host
