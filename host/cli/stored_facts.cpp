/*
 * Reads a PNG's chunks one after another and gathers what they state into a StoredFacts.
 * ReadStoredFacts checks the signature, then for each chunk reads the 8-byte header, records it,
 * loads the data if it is wanted and small, and hands that to TakeChunk. The order matters: the
 * colour type from IHDR decides how a later tRNS is read. On damage the walk ends with the reason
 * in walkStopped, and what was gathered so far is kept.
 */
#include "stored_facts.h"

#include <algorithm>

#include "check/png_bytes.h"
#include "check/png_header.h"

namespace pngfilter::cli {
namespace {

using host::Be16;
using host::Be32;
using host::IsLetter;
using host::kMaxChunkLength;
using host::kPngSignature;

// Chunks past this many are counted as one entry, so a file of millions of
// empty chunks cannot grow the list without bound.
constexpr size_t kMaxListedChunks = 1u << 20;

// Non-letters become '?', so the type can be printed in messages whatever bytes the file holds.
// Different damaged types may therefore share one text.
std::string TypeText(const uint8_t *p) {
    std::string type;
    for (int i = 0; i < 4; ++i) {
        type += IsLetter(p[i]) ? static_cast<char>(p[i]) : '?';
    }
    return type;
}

// Sizes are tested before any byte is read, so a chunk of the wrong size, or one passed over with
// empty data, sets no gamma, intent or resolution.
void TakeChunk(StoredFacts &facts, const std::string &type, const std::vector<uint8_t> &data) {
    if (type == "gAMA" && data.size() == 4) {
        facts.gamma = Be32(data.data());
    } else if (type == "sRGB" && data.size() == 1) {
        facts.srgbIntent = data[0];
    } else if (type == "pHYs" && data.size() == 9) {
        facts.physX = Be32(data.data());
        facts.physY = Be32(data.data() + 4);
        facts.physUnit = data[8];
    } else if (type == "tRNS") {
        // Samples are two bytes each, high byte first: for RGB, 00 FF 00 00 00 10 gives 255, 0,
        // 16. In a palette image each byte is one entry's alpha, so the size is the count.
        if (facts.colourType == 0 && data.size() >= 2) {
            facts.transparentSamples = {Be16(data.data())};
        } else if (facts.colourType == 2 && data.size() >= 6) {
            facts.transparentSamples = {Be16(data.data()), Be16(data.data() + 2),
                                        Be16(data.data() + 4)};
        } else if (facts.colourType == 3) {
            facts.paletteAlphas = static_cast<uint32_t>(data.size());
        }
    }
}

}  // namespace

std::string ColourTypeName(uint8_t colourType) {
    switch (colourType) {
        case 0: return "grey";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "grey with alpha";
        case 6: return "RGB with alpha";
        default: return "undefined";
    }
}

StoredFacts ReadStoredFacts(host::FileStream &file) {
    StoredFacts facts;
    uint8_t head[8];
    if (file.ReadBytes(0, head, 8) != 8 || !std::equal(head, head + 8, kPngSignature)) {
        facts.walkStopped = "the file does not begin with the PNG signature";
        return facts;
    }
    facts.signature = true;
    int64_t offset = 8;
    bool seenImage = false;
    // Chunks whose data the facts need are small; others are passed over.
    constexpr uint32_t kReadLimit = 1024;
    for (;;) {
        uint8_t header[8];
        int64_t got = file.ReadBytes(offset, header, 8);
        // Nothing read means that the file ended at or before this offset, which is also how
        // missing data of a passed-over chunk shows up; a partial read means a torn header.
        if (got == 0) {
            facts.walkStopped = "the file ends before an IEND chunk";
            break;
        }
        if (got != 8) {
            facts.walkStopped = "a chunk header is cut short at offset " + std::to_string(offset);
            break;
        }
        uint32_t length = Be32(header);
        std::string type = TypeText(header + 4);
        if (length > kMaxChunkLength) {
            facts.walkStopped = "the " + type + " chunk at offset " + std::to_string(offset) +
                                " gives a length beyond 2^31 - 1";
            break;
        }
        if (facts.chunks.size() < kMaxListedChunks) {
            facts.chunks.push_back({type, offset, length});
        }
        // PNG marks a chunk as ancillary by a lower-case first letter, which is bit 0x20: set in
        // 'g' (0x67), clear in 'I' (0x49). The raw byte is tested, not the text with its '?'.
        bool ancillary = (header[4] & 0x20) != 0;
        if (ancillary) {
            auto known = std::find_if(facts.ancillary.begin(), facts.ancillary.end(),
                                      [&](const auto &entry) { return entry.first == type; });
            if (known != facts.ancillary.end()) {
                ++known->second;
            } else {
                facts.ancillary.emplace_back(type, 1);
            }
        }
        // Updated before the pHYs test below, which needs to know whether any IDAT has gone by.
        seenImage = seenImage || type == "IDAT";
        std::vector<uint8_t> data;
        // A header of any other length is not read: its length may be forged.
        if ((type == "IHDR" && length == 13) || (ancillary && length <= kReadLimit)) {
            data.resize(length);
            if (file.ReadBytes(offset + 8, data.data(), length) != length) {
                facts.walkStopped =
                    "the " + type + " chunk at offset " + std::to_string(offset) + " is cut short";
                break;
            }
        }
        // This chunk is already in the list, so a size of 1 means it is the file's first. A later
        // IHDR is listed but changes no values.
        if (type == "IHDR" && facts.chunks.size() == 1 && length == 13) {
            facts.haveHeader = true;
            const host::PngHeader ihdr = host::ParsePngHeader(data.data());
            facts.width = ihdr.width;
            facts.height = ihdr.height;
            facts.bitDepth = ihdr.bitDepth;
            facts.colourType = ihdr.colorType;
            facts.interlace = ihdr.interlace;
        }
        TakeChunk(facts, type, data);
        if (type == "pHYs" && data.size() == 9 && !seenImage) {
            facts.physBeforeImage = true;
        }
        if (type == "IEND") {
            break;
        }
        // The 12 are the length, type and CRC fields of 4 bytes each: IHDR at 8 with 13 bytes of
        // data puts the next chunk at 33. The offset grows on every turn, so the walk ends even on
        // a file of empty chunks.
        offset += int64_t{12} + length;
    }
    return facts;
}

}  // namespace pngfilter::cli
