// pngfilter info --json: one object a file and line; what the file stores
// under "stored".
#include <cstdio>

#include "info_print.h"
#include "json_text.h"
#include "stored_words.h"

namespace pngfilter::cli {
namespace {

using host::FilterImageInfo;

// The value is an argument, so callers build it even when present is false; the expression passed
// must therefore be valid to evaluate for an absent field too.
std::string OrNull(bool present, const std::string &value) {
    return present ? value : "null";
}

// Writes count numbers as a JSON array: {1, 2, 3} with count 3 gives [1, 2, 3], and count 0 gives
// []. There is no bounds check, so count must not exceed what values points to.
template <typename T>
std::string Array(const T *values, size_t count) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

// The value is written as far as the record holds it, with value_cut telling whether it was cut;
// the 4096-byte shortening belongs to the text output alone.
std::string TextJson(const pngfilter_text &text) {
    const TextWords words = TextWordsOf(text);
    return "{\"keyword\": " + JsonString(words.keyword) +
           ", \"chunk\": " + JsonString(text.chunk_type) +
           ", \"compressed\": " + (text.compressed ? "true" : "false") +
           ", \"language\": " + JsonString(words.language) +
           ", \"translated_keyword\": " + JsonString(words.translatedKeyword) +
           ", \"value\": " + JsonString(words.value) +
           ", \"value_cut\": " + (text.value_cut ? "true" : "false") + "}";
}

std::string StoredJson(const host::FileFacts &facts, bool sizeKnown) {
    const pngfilter_facts &f = facts.Record();
    // With neither a width nor a chunk recorded, the header fields become null. Plain zeros would
    // mislead, because colour type 0 is a real type, grey.
    const bool header = f.width != 0 || f.chunk_count != 0;
    char time[32];
    // Formatted even without a tIME chunk, and dropped by OrNull below in that case. The JSON
    // quotes are part of the text; with a four-digit year it takes 22 characters and the
    // terminator, within the 32 bytes.
    std::snprintf(time, sizeof time, "\"%04u-%02u-%02uT%02u:%02u:%02uZ\"", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    // The first fields in the order they had before the rest came.
    std::string json = "{";
    json += "\"bit_depth\": " + OrNull(header, std::to_string(f.bit_depth));
    json += ", \"colour_type\": " + OrNull(header, std::to_string(f.color_type));
    json += ", \"interlace\": " + OrNull(header, std::to_string(f.interlace_method));
    json += ", \"gamma\": " + OrNull(f.has_gamma, std::to_string(f.gamma));
    json += ", \"srgb_intent\": " + OrNull(f.has_srgb, std::to_string(f.srgb_intent));
    json += ", \"ancillary\": {";
    bool first = true;
    for (const auto &[type, count] : AncillaryCounts(facts)) {
        json += (first ? "" : ", ") + JsonString(type) + ": " + std::to_string(count);
        first = false;
    }
    json += "}, \"file_size\": " + OrNull(sizeKnown, std::to_string(f.file_size));
    // Eight stored integers, unscaled: x and y for white, red, green and blue in turn. The text
    // output prints the same numbers through FixedPoint.
    json += ", \"chromaticities\": " + OrNull(f.has_chromaticities, Array(f.chromaticities, 8));
    json += ", \"iccp_name\": " + OrNull(f.has_iccp, JsonString(Latin1ToUtf8(f.iccp_name)));
    json += ", \"physical\": " +
            OrNull(f.has_physical, "{\"x\": " + std::to_string(f.pixels_per_unit_x) +
                                       ", \"y\": " + std::to_string(f.pixels_per_unit_y) +
                                       ", \"unit\": " + std::to_string(f.physical_unit) + "}");
    // The count follows the stored colour type, one number for each name ChannelNames gives, so
    // entries past the image's channels are not shown.
    json += ", \"significant_bits\": " +
            OrNull(f.has_significant_bits,
                   Array(f.significant_bits, ChannelNames(f.color_type).size()));
    // Colour types 2 and 6 are RGB without and with alpha and have three background samples. The
    // others have one: a grey level, or for type 3 a palette index.
    const size_t backgroundValues = f.color_type == 2 || f.color_type == 6 ? 3 : 1;
    json += ", \"background\": " + OrNull(f.has_background, Array(f.background, backgroundValues));
    json += ", \"time\": " + OrNull(f.has_time, time);
    json += ", \"palette_entries\": " + std::to_string(f.palette_entries);
    json += ", \"transparency_entries\": " + std::to_string(f.transparency_entries);
    json += ", \"text\": [";
    for (size_t i = 0; i < f.text_count; ++i) json += (i ? ", " : "") + TextJson(f.text[i]);
    return json + "]}";
}

}  // namespace

std::string InfoJson(const InfoInput &in) {
    const FilterImageInfo &info = in.info;
    const pngfilter_facts &f = in.facts.Record();
    // The low byte of the flags holds the alpha layout, so the higher bits are masked off before
    // comparing. An image without alpha gives null whatever that byte is.
    std::string alpha = !info.HasAlpha()                            ? "null"
                        : (info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "\"rgb\""
                                                                    : "\"grey\"";
    // The samples come from the file's facts while transColor comes from the filter;
    // transparent_samples below needs both, and is null when the facts yield no samples.
    const std::vector<uint16_t> samples = TransparentSamples(in.facts);
    std::string json = "{";
    json += "\"file\": " + JsonString(in.file);
    json += ", \"width\": " + std::to_string(info.Width());
    json += ", \"height\": " + std::to_string(info.Height());
    json += ", \"kind\": " + std::to_string(info.Kind());
    json += ", \"kind_name\": " + JsonString(KindName(info));
    json += ", \"bits_per_pixel\": " + std::to_string(info.BitsPerPixel());
    json += ", \"x_dpi\": " + std::to_string(info.Word(IMAGE_WORD_X_DPI));
    json += ", \"y_dpi\": " + std::to_string(info.Word(IMAGE_WORD_Y_DPI));
    // Tells whether x_dpi and y_dpi rest on a pHYs chunk found before the image data or are the
    // filter's default.
    json += std::string(", \"resolution_source\": ") +
            (PhysBeforeImage(in.facts) ? "\"pHYs\"" : "\"default\"");
    json += ", \"flags\": " + std::to_string(info.Flags());
    json += ", \"alpha\": " + alpha;
    json += ", \"transparent_color\": " +
            OrNull(info.HasTransColor(), std::to_string(info.TransColor()));
    json += ", \"transparent_samples\": " +
            OrNull(info.HasTransColor() && !samples.empty(), Array(samples.data(), samples.size()));
    // mask_entries is the length of the mask and mask_transparent the number of its entries that
    // are set, so the second never exceeds the first.
    json +=
        ", \"mask_entries\": " + OrNull(info.HasMask(), std::to_string(info.transparent.size()));
    json += ", \"mask_transparent\": " +
            OrNull(info.HasMask(), std::to_string(TransparentEntries(info)));
    // This count is the palette the filter reported; the key of the same name under "stored" is
    // the count from the file's own chunks, so the two may be compared.
    json +=
        ", \"palette_entries\": " + OrNull(info.palettes != 0, std::to_string(info.palette.size()));
    json += ", \"descriptor\": " + Array(info.descriptor.words, 13);
    json += ", \"stored\": " + StoredJson(in.facts, in.sizeKnown);
    // These three keys exist only with --chunks. chunks_end carries the reason the facts stopped
    // early, or null when no problem was met.
    if (in.chunks) {
        json += ", \"chunks_cut\": " + std::string(f.chunks_cut ? "true" : "false");
        json +=
            ", \"chunks_end\": " + OrNull(!in.factsProblem.empty(), JsonString(in.factsProblem));
        json += ", \"chunks\": [";
        for (size_t i = 0; i < f.chunk_count; ++i) {
            const pngfilter_chunk &chunk = f.chunks[i];
            json += std::string(i ? ", " : "") + "{\"type\": " + JsonString(chunk.type) +
                    ", \"offset\": " + std::to_string(chunk.offset) +
                    ", \"length\": " + std::to_string(chunk.length) + "}";
        }
        json += "]";
    }
    return json + "}\n";
}

// The object has only "file" and "error". InfoJson writes no top-level "error" key, so a reader
// can tell a failed file by that key.
std::string InfoJsonFailure(const std::string &file, const std::string &message) {
    return "{\"file\": " + JsonString(file) + ", \"error\": " + JsonString(message) + "}\n";
}

}  // namespace pngfilter::cli
