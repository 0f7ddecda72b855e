/*
 * Judges the data of one chunk against the PNG rules for its type and answers with a message, or
 * an empty string when nothing is wrong. ChunkContentsProblem picks the rule by the type letters;
 * the fixed-length rules settle the length before they read a byte. Nothing is kept between calls,
 * so rules that depend on colour type, bit depth or palette size rest on what the caller passes in
 * from earlier chunks. Types without a rule pass.
 */
#include "check/chunk_contents.h"

namespace pngfilter::host {
namespace {

std::string Bytes(uint32_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// An empty result also tells the caller that the first expected bytes are there to read. The why
// text follows the byte count directly, so it brings its own leading space or comma.
std::string LengthProblem(const ChunkData &chunk, uint32_t expected, const std::string &why) {
    if (chunk.length == expected) {
        return {};
    }
    return chunk.type + " holds " + Bytes(chunk.length) + "; it must hold " + Bytes(expected) + why;
}

// Keyword, then a zero byte: 1 to 79 printable Latin-1 characters, no
// space at either end or two in a row. Sets *end to the zero byte's index.
std::string KeywordProblem(const ChunkData &chunk, uint32_t *end) {
    uint32_t kept = chunk.length < kKeptChunkBytes ? chunk.length : kKeptChunkBytes;
    uint32_t n = 0;
    // Stops at the zero byte, at the end of the kept data, or at 80, which is enough to know that
    // the keyword is too long. So n == kept means that no zero byte was found: a tEXt chunk of
    // just the five letters of Title has n = 5 and kept = 5 and is refused.
    while (n < kept && n < 80 && chunk.data[n] != 0) {
        ++n;
    }
    if (n == 0 || n >= 80 || n == kept) {
        return "the keyword of " + chunk.type +
               " must be 1 to 79 characters followed by a zero byte";
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = chunk.data[i];
        // Refuses 0 to 31 and 127 to 160, so the no-break space, 160, fails while 161 to 255 pass.
        // A plain space passes here and is judged by the two checks below.
        if ((c < 32 || c > 126) && c < 161) {
            return "the keyword of " + chunk.type + " holds a character PNG does not allow (" +
                   std::to_string(c) + ")";
        }
    }
    if (chunk.data[0] == ' ' || chunk.data[n - 1] == ' ') {
        return "the keyword of " + chunk.type + " starts or ends with a space";
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (chunk.data[i] == ' ' && chunk.data[i - 1] == ' ') {
            return "the keyword of " + chunk.type + " holds two spaces in a row";
        }
    }
    *end = n;
    return {};
}

std::string CompressedTextProblem(const ChunkData &chunk, uint32_t keywordEnd, bool flag) {
    // A good keyword has its zero byte at index 79 at the latest, so at is no more than 80, far
    // inside the kept bytes. Running past kept here therefore means that the chunk itself ends.
    uint32_t at = keywordEnd + 1;
    uint32_t kept = chunk.length < kKeptChunkBytes ? chunk.length : kKeptChunkBytes;
    if (flag) {
        if (at + 2 > kept) {
            return chunk.type + " ends before its compression flag and method";
        }
        if (chunk.data[at] > 1) {
            return "the compression flag of " + chunk.type + " is " +
                   std::to_string(chunk.data[at]) + " (it must be 0 or 1)";
        }
        // Steps over the flag so that at names the compression method in both layouts.
        ++at;
    } else if (at + 1 > kept) {
        return chunk.type + " ends before its compression method";
    }
    if (chunk.data[at] != 0) {
        return "the compression method of " + chunk.type + " is " + std::to_string(chunk.data[at]) +
               " (PNG has only 0)";
    }
    return {};
}

std::string SbitProblem(const ChunkData &chunk, const PngHeader &header) {
    // Bytes per colour type, one for each channel of the source image; the zeros stand at 1 and 5,
    // which are no colour types. The index is not checked here, so the header must have passed
    // PngHeaderProblem.
    static constexpr uint32_t kLengths[] = {1, 0, 3, 3, 2, 0, 4};
    uint32_t expected = kLengths[header.colorType];
    std::string problem =
        LengthProblem(chunk, expected, " for colour type " + std::to_string(header.colorType));
    if (!problem.empty()) {
        return problem;
    }
    // Palette entries have 8-bit samples whatever the index depth, so a 2-bit palette image may
    // give up to 8 here, while a 4-bit grey one may give 4 at most.
    uint32_t depth = header.colorType == 3 ? 8 : header.bitDepth;
    for (uint32_t i = 0; i < expected; ++i) {
        if (chunk.data[i] == 0 || chunk.data[i] > depth) {
            return "sBIT gives " + std::to_string(chunk.data[i]) +
                   " significant bits; it must be 1 to " + std::to_string(depth);
        }
    }
    return {};
}

std::string TimeProblem(const ChunkData &chunk) {
    std::string problem = LengthProblem(chunk, 7, "");
    if (!problem.empty()) {
        return problem;
    }
    const uint8_t *d = chunk.data;
    if (d[2] < 1 || d[2] > 12 || d[3] < 1 || d[3] > 31 || d[4] > 23 || d[5] > 59 || d[6] > 60) {
        return "tIME holds an impossible date or time (month " + std::to_string(d[2]) + ", day " +
               std::to_string(d[3]) + ", " + std::to_string(d[4]) + ":" + std::to_string(d[5]) +
               ":" + std::to_string(d[6]) + ")";
    }
    return {};
}

std::string PaletteProblem(const ChunkData &chunk, const PngHeader &header) {
    if (chunk.length == 0 || chunk.length % 3 != 0 || chunk.length > 768) {
        return "PLTE holds " + Bytes(chunk.length) +
               "; it must hold 1 to 256 entries of 3 bytes each";
    }
    uint32_t entries = chunk.length / 3;
    // Only a palette image is held to its bit depth: at 2 bits, 4 entries pass and 5 do not. In
    // RGB images the palette is a mere suggestion, so 256 entries is the limit.
    if (header.colorType == 3 && entries > (1u << header.bitDepth)) {
        return "PLTE has " + std::to_string(entries) + " entries, more than a " +
               std::to_string(header.bitDepth) + "-bit palette image can use (" +
               std::to_string(1u << header.bitDepth) + ")";
    }
    return {};
}

std::string TransparencyProblem(const ChunkData &chunk, const PngHeader &header, uint32_t entries) {
    switch (header.colorType) {
        case 0: return LengthProblem(chunk, 2, " for a grey image");
        case 2: return LengthProblem(chunk, 6, " for an RGB image");
        case 3:
            // Fewer alpha values than entries are fine, since PNG takes the remaining entries as
            // opaque. With no PLTE so far, entries is 0 and a single value is already too many.
            return chunk.length <= entries
                       ? std::string()
                       : "tRNS holds " + std::to_string(chunk.length) + " alpha values for " +
                             std::to_string(entries) + " palette entries";
        default:
            return "tRNS is not allowed in an image with an alpha channel (colour type " +
                   std::to_string(header.colorType) + ")";
    }
}

std::string BackgroundProblem(const ChunkData &chunk, const PngHeader &header, uint32_t entries) {
    switch (header.colorType) {
        case 0:
        case 4: return LengthProblem(chunk, 2, " for a grey image");
        case 2:
        case 6: return LengthProblem(chunk, 6, " for an RGB image");
        default: {
            std::string problem = LengthProblem(chunk, 1, " for a palette image");
            if (problem.empty() && chunk.data[0] >= entries) {
                problem = "bKGD names palette entry " + std::to_string(chunk.data[0]) +
                          " of a palette of " + std::to_string(entries);
            }
            return problem;
        }
    }
}

std::string SuggestedPaletteProblem(const ChunkData &chunk, uint32_t keywordEnd) {
    uint32_t at = keywordEnd + 1;
    if (at >= chunk.length) {
        return "sPLT ends before its sample depth";
    }
    uint8_t depth = chunk.data[at];
    if (depth != 8 && depth != 16) {
        return "the sample depth of sPLT is " + std::to_string(depth) + " (it must be 8 or 16)";
    }
    // Four samples and a 2-byte frequency: 4 x 1 + 2 = 6, or 4 x 2 + 2 = 10. The remainder is
    // taken from the whole chunk length, not the kept part: 15 bytes with a one-letter keyword
    // give at = 2 and, at depth 8, leave 12 bytes for two entries.
    uint32_t entrySize = depth == 8 ? 6 : 10;
    if ((chunk.length - at - 1) % entrySize != 0) {
        return "the entries of sPLT do not fill it: " + Bytes(chunk.length - at - 1) +
               " is no multiple of " + Bytes(entrySize);
    }
    return {};
}

}  // namespace

std::string ChunkContentsProblem(const ChunkData &chunk, const PngHeader &header,
                                 uint32_t paletteEntries) {
    const std::string &t = chunk.type;
    if (t == "IHDR") {
        std::string problem = LengthProblem(chunk, 13, "");
        return problem.empty() ? PngHeaderProblem(ParsePngHeader(chunk.data)) : problem;
    }
    if (t == "PLTE") return PaletteProblem(chunk, header);
    if (t == "IEND") return LengthProblem(chunk, 0, "");
    if (t == "tRNS") return TransparencyProblem(chunk, header, paletteEntries);
    if (t == "bKGD") return BackgroundProblem(chunk, header, paletteEntries);
    if (t == "sBIT") return SbitProblem(chunk, header);
    if (t == "gAMA") return LengthProblem(chunk, 4, "");
    if (t == "cHRM") return LengthProblem(chunk, 32, "");
    if (t == "cICP") return LengthProblem(chunk, 4, "");
    if (t == "tIME") return TimeProblem(chunk);
    if (t == "hIST") {
        return LengthProblem(
            chunk, 2 * paletteEntries,
            ", two for each of the " + std::to_string(paletteEntries) + " palette entries");
    }
    if (t == "sRGB") {
        std::string problem = LengthProblem(chunk, 1, "");
        if (problem.empty() && chunk.data[0] > 3) {
            problem = "the rendering intent of sRGB is " + std::to_string(chunk.data[0]) +
                      " (PNG has 0 to 3)";
        }
        return problem;
    }
    if (t == "pHYs") {
        std::string problem = LengthProblem(chunk, 9, "");
        if (problem.empty() && chunk.data[8] > 1) {
            problem = "the unit of pHYs is " + std::to_string(chunk.data[8]) +
                      " (PNG has 0, none, and 1, the metre)";
        }
        return problem;
    }
    if (t == "tEXt" || t == "zTXt" || t == "iTXt" || t == "iCCP" || t == "sPLT") {
        uint32_t end = 0;
        std::string problem = KeywordProblem(chunk, &end);
        // KeywordProblem sets end only for a good keyword, so the later rules must not run after a
        // problem. tEXt stops here because its text is not examined.
        if (!problem.empty() || t == "tEXt") return problem;
        if (t == "sPLT") return SuggestedPaletteProblem(chunk, end);
        return CompressedTextProblem(chunk, end, t == "iTXt");
    }
    return {};
}

}  // namespace pngfilter::host
