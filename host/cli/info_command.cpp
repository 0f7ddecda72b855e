// pngfilter info: what the filter told the host before the rows, next to
// what the file itself stores.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "damage_named_decode.h"
#include "json_text.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "stored_facts.h"

namespace pngfilter::cli {
namespace {

using host::FilterImageInfo;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string KindName(const FilterImageInfo &info) {
    switch (info.Kind()) {
        case IMAGE_KIND_GREY: return info.HasAlpha() ? "grey with alpha" : "grey";
        case IMAGE_KIND_BILEVEL: return "grey, 1 bit (bilevel)";
        case IMAGE_KIND_PALETTE: return "palette";
        case IMAGE_KIND_RGB: return info.HasAlpha() ? "RGB with alpha" : "RGB";
        default: return "unknown";
    }
}

uint32_t TransparentEntries(const FilterImageInfo &info) {
    uint32_t count = 0;
    for (bool clear : info.transparent) {
        count += clear ? 1 : 0;
    }
    return count;
}

std::string TransparencyText(const FilterImageInfo &info, const StoredFacts &facts) {
    std::string flagWord = "flags " + Hex(info.Flags());
    std::string flags = " (" + flagWord + ")";
    if (info.HasAlpha()) {
        return std::string("alpha rows, ") +
               ((info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "RGB" : "grey") + " layout" + flags;
    }
    if (info.HasTransColor()) {
        const std::vector<uint16_t> &s = facts.transparentSamples;
        std::string reported =
            "the filter reports transColor " + Hex(info.TransColor()) + ", " + flagWord + ")";
        std::string depth = std::to_string(facts.bitDepth) + "-bit sample";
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

std::string ResolutionSource(const StoredFacts &facts) {
    if (!facts.physBeforeImage) {
        return "the default: no pHYs chunk before the image data";
    }
    std::string values = std::to_string(*facts.physX) + " x " + std::to_string(*facts.physY);
    return facts.physUnit != 0 ? "from pHYs, " + values + " pixels per metre"
                               : "from pHYs, " + values + " with no unit (an aspect ratio)";
}

std::string GammaText(const StoredFacts &facts) {
    std::string text;
    if (facts.gamma) {
        char value[32];
        std::snprintf(value, sizeof value, "%.5f", *facts.gamma / 100000.0);
        text = std::string(value) + " (gAMA " + std::to_string(*facts.gamma) + ")";
    } else {
        text = "none given";
    }
    if (facts.srgbIntent) {
        text += ", sRGB chunk with rendering intent " + std::to_string(*facts.srgbIntent);
    }
    return text;
}

std::string AncillaryText(const StoredFacts &facts) {
    std::string text;
    for (const auto &[type, count] : facts.ancillary) {
        text += (text.empty() ? "" : ", ") + type +
                (count > 1 ? " (" + std::to_string(count) + ")" : "");
    }
    return text.empty() ? "none" : text;
}

std::string PrintText(const std::string &file, const FilterImageInfo &info,
                      const StoredFacts &facts, bool chunks) {
    char line[512];
    std::string out = file + "\n";
    std::snprintf(line, sizeof line, "  size:           %u x %u pixels\n", info.Width(),
                  info.Height());
    out += line;
    out += "  pixel kind:     " + KindName(info) + " (kind " + std::to_string(info.Kind()) + ")\n";
    out += "  bits per pixel: " + std::to_string(info.BitsPerPixel()) + "\n";
    out += "  resolution:     " + std::to_string(info.Word(IMAGE_WORD_X_DPI)) + " x " +
           std::to_string(info.Word(IMAGE_WORD_Y_DPI)) + " dpi, " + ResolutionSource(facts) + "\n";
    out += "  transparency:   " + TransparencyText(info, facts) + "\n";
    out += info.palettes == 0
               ? std::string("  palette:        none\n")
               : "  palette:        " + std::to_string(info.palette.size()) + " entries\n";
    if (facts.haveHeader) {
        out += "  stored:         " + std::to_string(facts.bitDepth) + "-bit " +
               ColourTypeName(facts.colourType) + " (colour type " +
               std::to_string(facts.colourType) + "), " +
               (facts.interlace == 1 ? "interlaced (Adam7)" : "not interlaced") + "\n";
    }
    out += "  gamma:          " + GammaText(facts) + "\n";
    out += "  ancillary:      " + AncillaryText(facts) + "\n";
    if (chunks) {
        out += "  chunks:\n";
        for (const ChunkEntry &chunk : facts.chunks) {
            std::snprintf(line, sizeof line, "    %s at %10lld, %u bytes\n", chunk.type.c_str(),
                          static_cast<long long>(chunk.offset), chunk.length);
            out += line;
        }
        if (!facts.walkStopped.empty()) {
            out += "    (the list ends: " + facts.walkStopped + ")\n";
        }
    }
    return out;
}

std::string OrNull(bool present, const std::string &value) {
    return present ? value : "null";
}

std::string PrintJson(const std::string &file, const FilterImageInfo &info,
                      const StoredFacts &facts, bool chunks) {
    std::string alpha = !info.HasAlpha()                            ? "null"
                        : (info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "\"rgb\""
                                                                    : "\"grey\"";
    std::string samples;
    for (uint16_t sample : facts.transparentSamples) {
        samples += (samples.empty() ? "" : ", ") + std::to_string(sample);
    }
    std::string json = "{";
    json += "\"file\": " + JsonString(file);
    json += ", \"width\": " + std::to_string(info.Width());
    json += ", \"height\": " + std::to_string(info.Height());
    json += ", \"kind\": " + std::to_string(info.Kind());
    json += ", \"kind_name\": " + JsonString(KindName(info));
    json += ", \"bits_per_pixel\": " + std::to_string(info.BitsPerPixel());
    json += ", \"x_dpi\": " + std::to_string(info.Word(IMAGE_WORD_X_DPI));
    json += ", \"y_dpi\": " + std::to_string(info.Word(IMAGE_WORD_Y_DPI));
    json += std::string(", \"resolution_source\": ") +
            (facts.physBeforeImage ? "\"pHYs\"" : "\"default\"");
    json += ", \"flags\": " + std::to_string(info.Flags());
    json += ", \"alpha\": " + alpha;
    json += ", \"transparent_color\": " +
            OrNull(info.HasTransColor(), std::to_string(info.TransColor()));
    json += ", \"transparent_samples\": " +
            OrNull(info.HasTransColor() && !samples.empty(), "[" + samples + "]");
    json +=
        ", \"mask_entries\": " + OrNull(info.HasMask(), std::to_string(info.transparent.size()));
    json += ", \"mask_transparent\": " +
            OrNull(info.HasMask(), std::to_string(TransparentEntries(info)));
    json +=
        ", \"palette_entries\": " + OrNull(info.palettes != 0, std::to_string(info.palette.size()));
    json += ", \"descriptor\": [";
    for (int i = 0; i < 13; ++i) {
        json += (i > 0 ? ", " : "") + std::to_string(info.descriptor.words[i]);
    }
    json += "], \"stored\": {";
    json += "\"bit_depth\": " + OrNull(facts.haveHeader, std::to_string(facts.bitDepth));
    json += ", \"colour_type\": " + OrNull(facts.haveHeader, std::to_string(facts.colourType));
    json += ", \"interlace\": " + OrNull(facts.haveHeader, std::to_string(facts.interlace));
    json +=
        ", \"gamma\": " + OrNull(facts.gamma.has_value(), std::to_string(facts.gamma.value_or(0)));
    json += ", \"srgb_intent\": " +
            OrNull(facts.srgbIntent.has_value(), std::to_string(facts.srgbIntent.value_or(0)));
    json += ", \"ancillary\": {";
    bool first = true;
    for (const auto &[type, count] : facts.ancillary) {
        json += (first ? "" : ", ") + JsonString(type) + ": " + std::to_string(count);
        first = false;
    }
    json += "}}";
    if (chunks) {
        json += ", \"chunks\": [";
        first = true;
        for (const ChunkEntry &chunk : facts.chunks) {
            json += std::string(first ? "" : ", ") + "{\"type\": " + JsonString(chunk.type) +
                    ", \"offset\": " + std::to_string(chunk.offset) +
                    ", \"length\": " + std::to_string(chunk.length) + "}";
            first = false;
        }
        json += "]";
    }
    return json + "}\n";
}

int Fail(const Options &options, const std::string &file, const std::string &message,
         FileReport &report) {
    if (options.json) {
        report.Out("{\"file\": " + JsonString(file) + ", \"error\": " + JsonString(message) +
                   "}\n");
    }
    report.Complain(message);
    return 1;
}

}  // namespace

int RunInfo(Worker &worker, const Options &options, const BatchFile &input, FileReport &report) {
    const std::string &file = input.path;
    std::unique_ptr<host::FileStream> stream;
    try {
        stream = host::FileStream::Open(file);
    } catch (const host::HostError &error) {
        return Fail(options, file, error.what(), report);
    }
    StoredFacts facts = ReadStoredFacts(*stream);
    host::DecodeOptions decode;
    decode.inflate.inflater = options.inflater;
    decode.readRows = false;
    host::DecodeResult result = DecodeNamingDamage(worker.module, *stream, decode);
    if (!result.Ok()) {
        return Fail(options, file, result.message, report);
    }
    std::string empty = EmptyImageProblem(stream->Name(), result.info);
    if (!empty.empty()) {
        return Fail(options, file, empty, report);
    }
    report.Out(options.json ? PrintJson(file, result.info, facts, options.chunks)
                            : PrintText(file, result.info, facts, options.chunks));
    return 0;
}

}  // namespace pngfilter::cli
