// pngfilter info: what the filter told the host before the rows, and only
// that.
#include <cstdio>
#include <string>

#include "commands.h"
#include "module/driver.h"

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

std::string TransparencyText(const FilterImageInfo &info) {
    std::string flagWord = "flags " + Hex(info.Flags());
    std::string flags = " (" + flagWord + ")";
    if (info.HasAlpha()) {
        return std::string("alpha rows, ") +
               ((info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "RGB" : "grey") + " layout" + flags;
    }
    if (info.HasTransColor()) {
        uint32_t c = info.TransColor();
        if (info.Kind() == IMAGE_KIND_RGB) {
            return "transparent colour red " + Hex(c & 0xFF) + ", green " + Hex((c >> 8) & 0xFF) +
                   ", blue " + Hex((c >> 16) & 0xFF) + ", the low bytes of the samples (" +
                   flagWord + ", transColor " + Hex(c) + ")";
        }
        return "transparent grey " + std::to_string(c) + " (" + flagWord + ", transColor " +
               Hex(c) + ")";
    }
    if (info.HasMask()) {
        return "mask, " + std::to_string(TransparentEntries(info)) + " of " +
               std::to_string(info.transparent.size()) + " entries transparent" + flags;
    }
    return "none" + flags;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintText(const std::string &file, const FilterImageInfo &info) {
    std::printf("%s\n", file.c_str());
    std::printf("  size:           %u x %u pixels\n", info.Width(), info.Height());
    std::printf("  pixel kind:     %s (kind %u)\n", KindName(info).c_str(), info.Kind());
    std::printf("  bits per pixel: %u\n", info.BitsPerPixel());
    std::printf("  resolution:     %u x %u dpi\n", info.Word(IMAGE_WORD_X_DPI),
                info.Word(IMAGE_WORD_Y_DPI));
    std::printf("  transparency:   %s\n", TransparencyText(info).c_str());
    if (info.palettes == 0) {
        std::printf("  palette:        none\n");
    } else {
        std::printf("  palette:        %zu entries\n", info.palette.size());
    }
}

void PrintJson(const std::string &file, const FilterImageInfo &info) {
    std::string alpha = !info.HasAlpha()                            ? "null"
                        : (info.Flags() & 0xFF) == ALPHA_LAYOUT_RGB ? "\"rgb\""
                                                                    : "\"grey\"";
    std::string json = "{";
    json += "\"file\": " + JsonString(file);
    json += ", \"width\": " + std::to_string(info.Width());
    json += ", \"height\": " + std::to_string(info.Height());
    json += ", \"kind\": " + std::to_string(info.Kind());
    json += ", \"kind_name\": " + JsonString(KindName(info));
    json += ", \"bits_per_pixel\": " + std::to_string(info.BitsPerPixel());
    json += ", \"x_dpi\": " + std::to_string(info.Word(IMAGE_WORD_X_DPI));
    json += ", \"y_dpi\": " + std::to_string(info.Word(IMAGE_WORD_Y_DPI));
    json += ", \"flags\": " + std::to_string(info.Flags());
    json += ", \"alpha\": " + alpha;
    json += ", \"transparent_color\": " +
            (info.HasTransColor() ? std::to_string(info.TransColor()) : std::string("null"));
    json += ", \"mask_entries\": " +
            (info.HasMask() ? std::to_string(info.transparent.size()) : std::string("null"));
    json += ", \"mask_transparent\": " +
            (info.HasMask() ? std::to_string(TransparentEntries(info)) : std::string("null"));
    json += ", \"palette_entries\": " +
            (info.palettes != 0 ? std::to_string(info.palette.size()) : std::string("null"));
    json += ", \"descriptor\": [";
    for (int i = 0; i < 13; ++i) {
        json += (i > 0 ? ", " : "") + std::to_string(info.descriptor.words[i]);
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
}

}  // namespace

int RunInfo(const host::Module &module, const Options &options) {
    const std::string &file = options.operands[0];
    host::DecodeOptions decode;
    decode.inflate.inflater = options.inflater;
    decode.readRows = false;
    host::DecodeResult result = host::DecodeFile(module, file, decode);
    if (!result.Ok()) {
        Complain(result.message);
        return 1;
    }
    if (options.json) {
        PrintJson(file, result.info);
    } else {
        PrintText(file, result.info);
    }
    return 0;
}

}  // namespace pngfilter::cli
