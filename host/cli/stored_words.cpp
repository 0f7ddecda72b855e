/*
 * Turns the facts record of a file into the words and numbers that info prints. The functions are
 * independent of each other and keep no state; each builds its result anew from the record or
 * value it is given.
 */
#include "stored_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "json_text.h"

namespace pngfilter::cli {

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

std::vector<uint16_t> TransparentSamples(const host::FileFacts &facts) {
    const pngfilter_facts &f = facts.Record();
    const std::vector<uint8_t> &t = facts.Transparency();
    if (f.transparency_entries == 0 || (f.color_type != 0 && f.color_type != 2)) return {};
    std::vector<uint16_t> samples;
    // Bytes are paired high byte first, so 01 02 gives 258; an odd byte at the end is left out.
    for (size_t i = 0; i + 1 < t.size(); i += 2) {
        samples.push_back(static_cast<uint16_t>(t[i] << 8 | t[i + 1]));
    }
    return samples;
}

bool PhysBeforeImage(const host::FileFacts &facts) {
    const auto phys = facts.ChunkOf("pHYs");
    const auto idat = facts.ChunkOf("IDAT");
    // Without any IDAT, a pHYs chunk counts as being before the image.
    return facts.Record().has_physical && phys && (!idat || phys->first < idat->first);
}

std::vector<std::pair<std::string, uint32_t>> AncillaryCounts(const host::FileFacts &facts) {
    std::vector<std::pair<std::string, uint32_t>> counts;
    const pngfilter_facts &f = facts.Record();
    for (size_t i = 0; i < f.chunk_count; ++i) {
        const std::string type = f.chunks[i].type;
        // A clear 0x20 bit is an upper-case first letter, a critical chunk.
        if ((type[0] & 0x20) == 0) continue;
        auto known = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto &entry) { return entry.first == type; });
        if (known != counts.end()) {
            ++known->second;
        } else {
            counts.emplace_back(type, 1);
        }
    }
    return counts;
}

TextWords TextWordsOf(const pngfilter_text &text) {
    const bool international = std::strcmp(text.chunk_type, "iTXt") == 0;
    // Built with the explicit length, so a zero byte inside the value does not cut it off.
    const std::string value(text.value, text.value_length);
    return {Latin1ToUtf8(text.keyword), international ? value : Latin1ToUtf8(value), text.language,
            text.translated_keyword};
}

std::vector<std::string> ChannelNames(uint8_t colorType) {
    switch (colorType) {
        case 0: return {"grey"};
        case 4: return {"grey", "alpha"};
        case 6: return {"red", "green", "blue", "alpha"};
        default: return {"red", "green", "blue"};
    }
}

std::string FixedPoint(uint32_t value) {
    char text[32];
    // Five decimals show every step of the stored integer: 45455 reads 0.45455, and 31270 keeps
    // its last zero as 0.31270.
    std::snprintf(text, sizeof text, "%.5f", value / 100000.0);
    return text;
}

}  // namespace pngfilter::cli
