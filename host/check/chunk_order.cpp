/*
 * Decides for each chunk in turn whether its type may stand at this point of the file. ChunkOrder
 * keeps only a count per type and whether the last chunk was IDAT, so Next must be called once for
 * each chunk, in file order. The structural chunks are settled by their own branches; the other
 * types go through the kAncillary table, and those not in it pass unless they are critical.
 */
#include "check/chunk_order.h"

#include <cstring>

namespace pngfilter::host {
namespace {

enum class Place {
    kBeforePlte,           // before PLTE and the image data
    kAfterPlteBeforeIdat,  // after PLTE (when there is one), before the image data
    kBeforeIdat,
    kAnywhere,
};

struct KnownAncillary {
    const char *type;
    bool multiple;
    Place place;
};

// eXIf may also follow the image data: libpng writes it there when it is set
// late (ImageMagick's photos), and readers take it.
constexpr KnownAncillary kAncillary[] = {
    {"cHRM", false, Place::kBeforePlte},
    {"gAMA", false, Place::kBeforePlte},
    {"iCCP", false, Place::kBeforePlte},
    {"sBIT", false, Place::kBeforePlte},
    {"sRGB", false, Place::kBeforePlte},
    {"cICP", false, Place::kBeforePlte},
    {"bKGD", false, Place::kAfterPlteBeforeIdat},
    {"hIST", false, Place::kAfterPlteBeforeIdat},
    {"tRNS", false, Place::kAfterPlteBeforeIdat},
    {"pHYs", false, Place::kBeforeIdat},
    {"sPLT", true, Place::kBeforeIdat},
    {"eXIf", false, Place::kAnywhere},
    {"tIME", false, Place::kAnywhere},
    {"tEXt", true, Place::kAnywhere},
    {"zTXt", true, Place::kAnywhere},
    {"iTXt", true, Place::kAnywhere},
};

const KnownAncillary *FindAncillary(const std::string &type) {
    for (const KnownAncillary &known : kAncillary) {
        if (type == known.type) {
            return &known;
        }
    }
    return nullptr;
}

bool IsCritical(const std::string &type) {
    // Bit 5 of an ASCII letter is set in lower case: 'I' is 0x49 and critical, 't' is 0x74 and
    // not.
    return (type[0] & 0x20) == 0;
}

}  // namespace

std::string ChunkOrder::Next(const std::string &type, uint8_t colorType) {
    // Must be read before the next line, which adds an entry to counts_.
    bool first = counts_.empty();
    uint32_t seen = counts_[type]++;
    bool wasIdat = lastWasIdat_;
    lastWasIdat_ = type == "IDAT";
    bool seenPlte = counts_.count("PLTE") != 0;
    // The current chunk is already counted, so the first IDAT is taken out: it does not itself
    // come after image data.
    bool seenIdat = counts_.count("IDAT") != 0 && !(type == "IDAT" && seen == 0);

    // Catches two cases at once: a first chunk that is not IHDR, and an IHDR that is not first.
    if (first != (type == "IHDR")) {
        return first ? "the first chunk must be IHDR" : "a second IHDR chunk";
    }
    if (type == "IHDR") {
        return {};
    }
    if (type == "IDAT") {
        // With IDAT, tEXt, IDAT the third chunk has seen = 1 and wasIdat false, and is refused.
        if (seen != 0 && !wasIdat) {
            return "other chunks stand between this IDAT chunk and the earlier ones; the "
                   "IDAT chunks must follow one another";
        }
        if (colorType == 3 && !seenPlte) {
            return "a palette image (colour type 3) needs a PLTE chunk before its image data";
        }
        return {};
    }
    if (type == "IEND") {
        return seenIdat ? std::string() : "the file has no IDAT chunk (no image data)";
    }
    if (type == "PLTE") {
        if (colorType == 0 || colorType == 4) {
            return "a grey image (colour type " + std::to_string(colorType) +
                   ") may not have a palette";
        }
        if (seen != 0) {
            return "a second PLTE chunk";
        }
        return seenIdat ? "PLTE must come before the image data (the first IDAT chunk)"
                        : std::string();
    }
    const KnownAncillary *known = FindAncillary(type);
    if (known == nullptr) {
        return IsCritical(type) ? "the chunk type is critical (upper-case first letter) "
                                  "but unknown: no decoder can show the image without it"
                                : std::string();
    }
    if (seen != 0 && !known->multiple) {
        return "a second " + type + " chunk; PNG allows one";
    }
    if (known->place != Place::kAnywhere && seenIdat) {
        return type + " must come before the image data (the first IDAT chunk)";
    }
    if (known->place == Place::kBeforePlte && seenPlte) {
        return type + " must come before PLTE";
    }
    // Grey and RGB images may have tRNS and bKGD without any palette; only a palette image, or
    // hIST, which counts palette entries, needs PLTE first.
    if (known->place == Place::kAfterPlteBeforeIdat && !seenPlte &&
        (colorType == 3 || type == "hIST")) {
        return type + " must come after PLTE, and PLTE is not there yet";
    }
    return {};
}

}  // namespace pngfilter::host
