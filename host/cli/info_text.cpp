// pngfilter info as text: one "label: value" line each, the file's text
// chunks and chunk list below.
#include <cstdio>
#include <cstring>

#include "info_print.h"
#include "json_text.h"
#include "stored_words.h"

namespace pngfilter::cli {
namespace {

using host::FilterImageInfo;

// As wide as a label with its padding, so that continued lines start in the column where values
// start.
constexpr const char *kIndent = "                  ";  // below a label's value

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Text from the file for a terminal: invalid UTF-8 as U+FFFD, control
// characters as \xNN, each line break followed by the indent.
std::string Printable(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t length = Utf8Length(utf8, i);
        // A length of 0 marks a byte that starts no valid UTF-8 character. Only that byte is
        // replaced and the scan resumes at the next one, so the loop advances on bad input and the
        // valid text after it survives.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (c == '\n') {
            out += std::string("\n") + kIndent + "  ";
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == '\\') {
            // The backslash is escaped as well, as \x5C, so that text holding the four characters
            // \x1B cannot be mistaken for an escaped control byte. A tab comes out as \x09 and a
            // carriage return as \x0D.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            ++i;
        } else {
            out.append(utf8, i, length);
            i += length;
        }
    }
    return out;
}

// Describes the first kind of transparency that applies, in the order alpha, transparent colour,
// mask. The flags word is part of the answer in each case, even for "none".
std::string TransparencyText(const FilterImageInfo &info, const host::FileFacts &facts) {
    std::string flagWord = "flags " + Hex(info.Flags());
    std::string flags = " (" + flagWord + ")";
    if (info.HasAlpha()) {
        return std::string("alpha rows, ") +
               ((info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "RGB" : "grey") + " layout" + flags;
    }
    if (info.HasTransColor()) {
        const std::vector<uint16_t> s = TransparentSamples(facts);
        // Ends with a closing parenthesis whose opening one is in the two returns below that use
        // this text; keep them paired when changing either.
        std::string reported =
            "the filter reports transColor " + Hex(info.TransColor()) + ", " + flagWord + ")";
        std::string depth = std::to_string(facts.Record().bit_depth) + "-bit sample";
        // Three samples mean an RGB colour and one a grey level. With any other count, as when the
        // facts hold no samples, only the filter's packed transColor can be shown.
        if (s.size() == 3) {
            return "transparent colour red " + std::to_string(s[0]) + ", green " +
                   std::to_string(s[1]) + ", blue " + std::to_string(s[2]) + " (" + depth +
                   "s in tRNS; " + reported;
        }
        if (s.size() == 1) {
            return "transparent grey " + std::to_string(s[0]) + " (" + depth + " in tRNS; " +
                   reported;
        }
        return "transparent colour, transColor " + Hex(info.TransColor()) + flags;
    }
    if (info.HasMask()) {
        return "mask, " + std::to_string(TransparentEntries(info)) + " of " +
               std::to_string(info.transparent.size()) + " entries transparent" + flags;
    }
    return "none" + flags;
}

// The filter's resolution and where it comes from; a pHYs chunk without a
// unit gives only the pixels' aspect ratio, which the filter still reports
// as dots per inch.
std::string ResolutionText(const FilterImageInfo &info, const host::FileFacts &facts) {
    // The dpi figures are the filter's own and are not computed here; the pHYs numbers are printed
    // beside them for comparison.
    const std::string filterDpi = std::to_string(info.Word(IMAGE_WORD_X_DPI)) + " x " +
                                  std::to_string(info.Word(IMAGE_WORD_Y_DPI)) + " dpi";
    if (!PhysBeforeImage(facts)) {
        return filterDpi + ", the default: no pHYs chunk before the image data";
    }
    const pngfilter_facts &f = facts.Record();
    const std::string x = std::to_string(f.pixels_per_unit_x);
    const std::string y = std::to_string(f.pixels_per_unit_y);
    // Unit 0 means the numbers are only a ratio: 2 and 1 print as 2:1, not as a density. Otherwise
    // they are pixels per metre, where 2835 is about 72 dpi.
    if (f.physical_unit == 0) {
        return "none, only an aspect ratio of " + x + ":" + y +
               " (pHYs with no unit; the filter reports " + filterDpi + ")";
    }
    return filterDpi + ", from pHYs, " + x + " x " + y + " pixels per metre";
}

// PNG stores gamma times 100000, so 45455 stands for 0.45455; the raw integer follows in
// parentheses. An sRGB chunk is added even after "none given", since a file may have it without
// gAMA.
std::string GammaText(const pngfilter_facts &f) {
    std::string text = f.has_gamma ? FixedPoint(f.gamma) + " (gAMA " + std::to_string(f.gamma) + ")"
                                   : std::string("none given");
    if (f.has_srgb) {
        text += ", sRGB chunk with rendering intent " + std::to_string(f.srgb_intent);
    }
    return text;
}

std::string ChromaticitiesText(const pngfilter_facts &f) {
    static const char *const kNames[] = {"white", "red", "green", "blue"};
    std::string text;
    // Each point takes two neighbouring values, x at 2 * i and y at 2 * i + 1: red, with i = 1,
    // uses elements 2 and 3.
    for (int i = 0; i < 4; ++i) {
        text += std::string(i ? ", " : "") + kNames[i] + " " + FixedPoint(f.chromaticities[2 * i]) +
                " " + FixedPoint(f.chromaticities[2 * i + 1]);
    }
    return text + " (cHRM)";
}

// Names and significant_bits run in parallel, so the order of ChannelNames must match the order in
// which the sBIT values are stored.
std::string SignificantBitsText(const pngfilter_facts &f) {
    const std::vector<std::string> names = ChannelNames(f.color_type);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i ? ", " : "") + names[i] + " " + std::to_string(f.significant_bits[i]);
    }
    return text + " bits (sBIT)";
}

std::string BackgroundText(const pngfilter_facts &f) {
    // The palette type has to be tested first: 3 & 2 is not 0, so a palette index would otherwise
    // fall through to the red, green and blue line. Types 0 and 4 lack that bit and are grey.
    if (f.color_type == 3) return "palette entry " + std::to_string(f.background[0]) + " (bKGD)";
    if ((f.color_type & 2) == 0) return "grey " + std::to_string(f.background[0]) + " (bKGD)";
    return "red " + std::to_string(f.background[0]) + ", green " + std::to_string(f.background[1]) +
           ", blue " + std::to_string(f.background[2]) + " (bKGD)";
}

std::string TimeText(const pngfilter_facts &f) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC (tIME)", f.year, f.month,
                  f.day, f.hour, f.minute, f.second);
    return text;
}

// What the value lacks, in words.
std::string CutText(const host::StoredText &stored, bool empty) {
    using Cut = host::StoredText::Cut;
    // An empty value gets a message that stands in its place; a partly kept one gets a suffix,
    // which starts with a space because it follows the value directly.
    switch (stored.cut) {
        case Cut::kWhole: return "";
        case Cut::kLimit:
            return empty ? "(no value kept: the file's text values passed the 16 MiB the facts "
                           "keep)"
                         : " [cut here: longer than the facts keep, 1 MiB a value and 16 MiB a "
                           "file]";
        case Cut::kDamaged:
            return empty ? "(no value: it is damaged or cut short)"
                         : " [cut here: the value is damaged or cut short]";
        case Cut::kUnknownMethod: return "(no value: compressed with a method PNG does not define)";
    }
    // Reached only by a value outside the listed cases, which adds no note.
    return "";
}

// A value on a terminal: its first kShownBytes, at a character's start.
constexpr size_t kShownBytes = 4096;

// The limit counts bytes of the UTF-8 text before Printable runs, so escapes and indents can make
// the printed form longer.
std::string ShownValue(const std::string &utf8) {
    if (utf8.size() <= kShownBytes) return Printable(utf8);
    // Steps back over continuation bytes (binary 10xxxxxx) so that no character is split. If a
    // three-byte character starts at byte 4095, end moves from 4096 to 4095, and the whole
    // character is counted among the bytes left out.
    size_t end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return Printable(utf8.substr(0, end)) + " [... " + std::to_string(utf8.size() - end) +
           " more bytes; --json gives the whole value]";
}

// Builds "keyword (details): value" with the cut note last. Words taken from the file's text pass
// through Printable before they reach the terminal; the value does so inside ShownValue.
std::string TextEntry(const pngfilter_text &text, const host::StoredText &stored) {
    const TextWords words = TextWordsOf(text);
    std::string about = text.chunk_type;
    if (text.compressed) about += ", compressed";
    if (!words.language.empty()) about += ", language " + Printable(words.language);
    if (!words.translatedKeyword.empty()) {
        about += ", \"" + Printable(words.translatedKeyword) + "\"";
    }
    return Printable(words.keyword) + " (" + about + "): " + ShownValue(words.value) +
           CutText(stored, words.value.empty());
}

std::string AncillaryText(const host::FileFacts &facts) {
    std::string text;
    for (const auto &[type, count] : AncillaryCounts(facts)) {
        // A count is shown only for repeated chunks: three tEXt chunks give "tEXt (3)", a single
        // one just "tEXt".
        text += (text.empty() ? "" : ", ") + type +
                (count > 1 ? " (" + std::to_string(count) + ")" : "");
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::string InfoText(const InfoInput &in) {
    const FilterImageInfo &info = in.info;
    const pngfilter_facts &f = in.facts.Record();
    char line[512];
    // The path is appended as a string and not formatted into line, because its length has no
    // bound that would fit the 512-byte buffer.
    std::string out = in.file + "\n";
    std::snprintf(line, sizeof line, "  size:           %u x %u pixels\n", info.Width(),
                  info.Height());
    out += line;
    out += "  pixel kind:     " + KindName(info) + " (kind " + std::to_string(info.Kind()) + ")\n";
    out += "  bits per pixel: " + std::to_string(info.BitsPerPixel()) + "\n";
    out += "  resolution:     " + ResolutionText(info, in.facts) + "\n";
    out += "  transparency:   " + TransparencyText(info, in.facts) + "\n";
    // The number of palettes decides whether there is one; the size of the palette list is used
    // only for the entry count.
    out += info.palettes == 0
               ? std::string("  palette:        none\n")
               : "  palette:        " + std::to_string(info.palette.size()) + " entries\n";
    // The same test as in StoredJson: when no width and no chunk was recorded, the line is left
    // out, as zeros would read as a grey image that is not interlaced.
    if (f.width != 0 || f.chunk_count != 0) {
        out += "  stored:         " + std::to_string(f.bit_depth) + "-bit " +
               ColourTypeName(f.color_type) + " (colour type " + std::to_string(f.color_type) +
               "), " + (f.interlace_method == 1 ? "interlaced (Adam7)" : "not interlaced") + "\n";
    }
    // Gamma and ancillary are printed for every described file, with their own words for "none";
    // the optional lines between them appear only when the file has the chunk.
    out += "  gamma:          " + GammaText(f) + "\n";
    if (f.has_chromaticities) out += "  chromaticities: " + ChromaticitiesText(f) + "\n";
    if (f.has_iccp) {
        out += "  ICC profile:    \"" + Printable(Latin1ToUtf8(f.iccp_name)) + "\" (iCCP)\n";
    }
    if (f.has_significant_bits) out += "  precision:      " + SignificantBitsText(f) + "\n";
    if (f.has_background) out += "  background:     " + BackgroundText(f) + "\n";
    if (f.has_time) out += "  modified:       " + TimeText(f) + "\n";
    out += "  ancillary:      " + AncillaryText(in.facts) + "\n";
    for (size_t i = 0; i < f.text_count; ++i) {
        // The record's text array and Texts() are read with the same index, so both must list the
        // chunks in the same order. Only the first entry carries the label; later ones are
        // indented to line up under it.
        out += std::string(i == 0 ? "  text:           " : kIndent) +
               TextEntry(f.text[i], in.facts.Texts()[i]) + "\n";
    }
    if (in.chunks) {
        out += "  chunks:\n";
        for (size_t i = 0; i < f.chunk_count; ++i) {
            const pngfilter_chunk &chunk = f.chunks[i];
            // The cast makes the offset match %llu whatever integer type a 64-bit offset is on the
            // platform.
            std::snprintf(line, sizeof line, "    %s at %10llu, %u bytes\n", chunk.type,
                          static_cast<unsigned long long>(chunk.offset), chunk.length);
            out += line;
        }
        // A full list is reported before any reading problem, so at most one reason is given for
        // where the list ends.
        if (f.chunks_cut) {
            out += "    (the list ends: the file has more than " +
                   std::to_string(host::FileFacts::kMaxChunks) + " chunks)\n";
        } else if (!in.factsProblem.empty()) {
            out += "    (the list ends: " + in.factsProblem + ")\n";
        }
    }
    return out;
}

}  // namespace pngfilter::cli
