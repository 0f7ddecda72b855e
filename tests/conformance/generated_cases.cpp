/*
 * Turns short descriptions of PNG images into named builders that produce the file bytes on
 * demand. The group functions fill a Recipe through Make, adjust single fields and hand it to a
 * shared Catalogue under a name that tells what is special about it. Nothing is encoded at that
 * point: the stored closure calls Build, which makes seeded random rows, filters and compresses
 * them and writes the chunks in a fixed order. GeneratedCases runs the groups on its first call
 * and keeps the list for the rest of the process.
 */
#include "conformance/generated_cases.h"

#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace pngconformance {
namespace ref = pngtest::reference;
namespace {

using Bytes = std::vector<uint8_t>;
using pngtest::Be32;

// One row of the table below. The name serves twice: as the key for Format and as the start of the
// case names. The depth is in bits per channel, so rgba16 takes 64 bits a pixel.
struct PixelFormat {
    const char *name;
    uint8_t depth;
    uint8_t colorType;
};

constexpr PixelFormat kFormats[] = {
    {"grey1", 1, 0},        {"grey2", 2, 0}, {"grey4", 4, 0},   {"grey8", 8, 0},
    {"grey16", 16, 0},      {"rgb8", 8, 2},  {"rgb16", 16, 2},  {"pal1", 1, 3},
    {"pal2", 2, 3},         {"pal4", 4, 3},  {"pal8", 8, 3},    {"greyalpha8", 8, 4},
    {"greyalpha16", 16, 4}, {"rgba8", 8, 6}, {"rgba16", 16, 6},
};

// Returns a reference into the constant table, so it stays valid after the call. A misspelt name
// throws while the catalogue is being filled and surfaces from GeneratedCases, instead of quietly
// dropping a case.
const PixelFormat &Format(const std::string &name) {
    for (const PixelFormat &format : kFormats) {
        if (name == format.name) return format;
    }
    throw std::logic_error("no pixel format " + name);
}

struct Recipe {
    PixelFormat pixels{};
    uint32_t width = 1, height = 1;
    // The raw IHDR byte, not a flag: Build writes it unchanged but encodes the rows as Adam7 for
    // any value other than 0.
    uint8_t interlace = 0;
    uint32_t seed = 1;
    // The gAMA chunk's raw number, the gamma times 100000. Without a value no gAMA chunk is
    // written.
    std::optional<uint32_t> gamma;
    bool palette = true;                                // a full PLTE chunk for palette images
    std::vector<std::pair<std::string, Bytes>> before;  // chunks between IHDR and IDAT
    std::vector<std::pair<std::string, Bytes>> after;   // chunks between IDAT and IEND
    ref::FilterChooser filters;                         // default: all five in turn
    // Sizes handed to the builder for cutting up the compressed data; not used together with
    // badCrcs, which writes a single IDAT chunk.
    std::vector<size_t> idatSizes;
    int level = 6;
    bool wrongSignature = false;
    bool badCrcs = false;
};

Recipe Make(const PixelFormat &pixels, uint32_t width, uint32_t height, uint8_t interlace = 0,
            uint32_t seed = 1) {
    Recipe recipe;
    recipe.pixels = pixels;
    recipe.width = width;
    recipe.height = height;
    recipe.interlace = interlace;
    recipe.seed = seed;
    return recipe;
}

// Takes the low byte of each generator output. The C++ standard fixes the sequence of mt19937 for
// a given seed, while its distributions may differ between libraries, so the bytes are the same on
// all platforms.
Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t &byte : bytes) byte = uint8_t(random());
    return bytes;
}

// The order of the chunks is part of what the cases test: IHDR, gAMA, the chunks of before, the
// generated PLTE, the image data, the chunks of after, IEND. Moving a step changes which of two
// PLTE or gAMA chunks comes last.
Bytes Build(const Recipe &recipe) {
    ref::Format format{recipe.width, recipe.height, recipe.pixels.depth, recipe.pixels.colorType,
                       recipe.interlace != 0};
    ref::Rows rows = ref::RandomRows(format, recipe.seed);
    // An empty chooser must not be passed on, as calling an empty std::function throws; the
    // overload without one uses its default filters.
    Bytes data = recipe.filters ? ref::EncodeImageData(rows, format, recipe.filters)
                                : ref::EncodeImageData(rows, format);
    pngtest::ChunkOptions crc;
    if (recipe.badCrcs) crc.crc = 0x12345678;
    pngtest::PngBuilder png(!recipe.wrongSignature);
    if (recipe.wrongSignature) png.WrongSignature();
    png.Ihdr({recipe.width, recipe.height, recipe.pixels.depth, recipe.pixels.colorType, 0, 0,
              recipe.interlace},
             crc);
    if (recipe.gamma) png.Chunk("gAMA", Be32(*recipe.gamma), crc);
    for (const auto &[type, bytes] : recipe.before) png.Chunk(type, bytes, crc);
    if (recipe.pixels.colorType == 3 && recipe.palette) {
        // 3 << depth is three bytes for each of the 2^depth possible indices: 6 bytes at depth 1,
        // 48 at depth 4 and 768 at depth 8. No pixel value can then point past the end.
        png.Chunk("PLTE", RandomBytes(3u << recipe.pixels.depth, recipe.seed + 7), crc);
    }
    // The data is compressed here by hand because Idat takes the chunk options that carry the CRC,
    // while the ImageData call below is given only data, level and sizes.
    if (recipe.badCrcs) {
        Bytes compressed = pngtest::Compress(data, recipe.level);
        png.Idat(compressed, crc);
    } else {
        png.ImageData(data, recipe.level, recipe.idatSizes);
    }
    for (const auto &[type, bytes] : recipe.after) png.Chunk(type, bytes);
    png.Iend();
    return png.Build();
}

class Catalogue {
public:
    void Add(std::string name, Recipe recipe) {
        // The recipe is captured by value, since the callers' recipes are loop locals that are
        // gone by the time the case is built. Neither the characters of the name nor its being new
        // is checked here.
        cases_.push_back({std::move(name), [recipe] { return Build(recipe); }});
    }
    // Moves the list out, so this is the last call on a catalogue.
    std::vector<GeneratedCase> Take() { return std::move(cases_); }

private:
    std::vector<GeneratedCase> cases_;
};

std::string Size(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Every format at many sizes: partial bytes at the row ends, empty Adam7
// passes, pass rows of one pixel; all five filters in turn.
void Sizes(Catalogue &c) {
    // At one bit a pixel a width of 13 fills two bytes and leaves three bits unused. In Adam7 a
    // 2x3 image has no pixel in passes 2, 3 and 4, which start at column 4, row 4 and column 2,
    // and a single pixel in passes 1 and 5.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},  {2, 3},  {5, 5},  {8, 8},
                                                   {13, 7}, {33, 2}, {4, 33}, {70, 9}};
    // Counting the seed up gives each case of the group its own pixels. The groups start far
    // enough apart that the ranges do not meet: this one makes 15 * (16 + 4) = 300 cases and ends
    // at 399.
    uint32_t seed = 100;
    for (const PixelFormat &pixels : kFormats) {
        for (auto [width, height] : sizes) {
            for (uint8_t interlace : {0, 1}) {
                Recipe recipe = Make(pixels, width, height, interlace);
                recipe.seed = seed++;
                c.Add(std::string(pixels.name) + "_" + Size(width, height) +
                          (interlace ? "_i" : "_n"),
                      recipe);
            }
        }
        for (uint32_t gamma : {45455u, 250000u}) {
            for (uint8_t interlace : {0, 1}) {
                Recipe recipe = Make(pixels, 11, 10, interlace);
                recipe.seed = seed++;
                recipe.gamma = gamma;
                c.Add(std::string(pixels.name) + "_11x10_gamma" + std::to_string(gamma) +
                          (interlace ? "_i" : "_n"),
                      recipe);
            }
        }
    }
}

// gAMA values across the gamma rows, on interlaced images (the only ones
// mapped) of the formats that are mapped, and of some that never are.
void GammaRows(Catalogue &c) {
    const char *formats[] = {"grey1", "grey2",      "grey4",  "grey8", "grey16",
                             "rgb8",  "greyalpha8", "rgba16", "pal4"};
    // The pairs 4999 and 5000, and 404999 and 405000, lie one unit apart, so that both sides of a
    // step are covered. As gammas they are 0.04999 and 0.05, and 4.04999 and 4.05; 100000 is a
    // gamma of 1.
    const uint32_t values[] = {4999, 5000, 35000, 45455, 100000, 120000, 404999, 405000, 1000000};
    uint32_t seed = 2000;
    for (const char *name : formats) {
        for (uint32_t gamma : values) {
            Recipe recipe = Make(Format(name), 9, 9, 1);
            recipe.seed = seed++;
            recipe.gamma = gamma;
            c.Add(std::string(name) + "_gamma" + std::to_string(gamma) + "_i", recipe);
        }
    }
    // The last of two gAMA chunks counts.
    Recipe twice = Make(Format("grey8"), 9, 9, 1);
    // Build writes this value ahead of the chunks in before, so 45455 comes first in the file and
    // 250000 second.
    twice.gamma = 45455;
    twice.before = {{"gAMA", Be32(250000)}};
    c.Add("grey8_two_gamma_chunks_i", twice);
}

// One filter type for every row.
void FixedFilters(Catalogue &c) {
    const char *formats[] = {"grey2", "grey8", "rgb16", "pal4", "greyalpha16", "rgba8", "rgba16"};
    // Indexed by the filter type byte, so the order must stay that of the PNG filter numbers 0 to
    // 4.
    const char *names[] = {"none", "sub", "up", "average", "paeth"};
    uint32_t seed = 3000;
    for (const char *name : formats) {
        for (uint8_t type = 0; type <= 4; ++type) {
            for (uint8_t interlace : {0, 1}) {
                Recipe recipe = Make(Format(name), 17, 11, interlace);
                recipe.seed = seed++;
                // The type is captured by value because the chooser runs long after the loop has
                // moved on.
                recipe.filters = [type](int, uint32_t) { return type; };
                c.Add(std::string(name) + "_filter_" + names[type] + (interlace ? "_i" : "_n"),
                      recipe);
            }
        }
    }
}

// Filter type bytes above 4: the row is taken as read, without an error.
void UnknownFilterTypes(Catalogue &c) {
    uint32_t seed = 4000;
    for (const char *name : {"grey4", "grey8", "rgb8", "rgba16", "pal2"}) {
        for (uint8_t interlace : {0, 1}) {
            Recipe recipe = Make(Format(name), 12, 10, interlace);
            recipe.seed = seed++;
            recipe.filters = [](int pass, uint32_t row) {
                // Unknown types stand at the even places and known ones between them. Up, average
                // and paeth each follow an unknown type and predict from the row above, so a
                // wrongly treated row also spoils the next one. A plain image of ten rows meets
                // all ten entries; the factor 3 shifts the starting entry from pass to pass.
                static const uint8_t kTypes[] = {5, 1, 6, 2, 77, 3, 128, 4, 255, 0};
                return kTypes[(pass * 3 + row) % 10];
            };
            c.Add(std::string(name) + "_filter_types_above_4" + (interlace ? "_i" : "_n"), recipe);
        }
    }
}

// Any non-zero interlace method is Adam7.
void InterlaceMethods(Catalogue &c) {
    uint32_t seed = 5000;
    for (const char *name : {"grey8", "pal4", "rgba8", "grey16"}) {
        for (uint8_t method : {2, 255}) {
            Recipe recipe = Make(Format(name), 10, 9, method);
            recipe.seed = seed++;
            recipe.gamma = 45455;
            c.Add(std::string(name) + "_interlace_method_" + std::to_string(method), recipe);
        }
    }
}

// Palettes and masks.
void Palettes(Catalogue &c) {
    // The palette flag stays on, so Build appends its own 48-byte PLTE behind the 30-byte one
    // given here.
    Recipe two = Make(Format("pal4"), 9, 6, 0, 6001);
    two.before = {{"PLTE", RandomBytes(30, 1)}};  // 10 entries, then the full one
    c.Add("pal4_second_plte_longer", two);
    Recipe shorter = Make(Format("pal8"), 9, 6, 0, 6002);
    // With the flag left on, Build would add a third, full PLTE after the tRNS chunk and the
    // shorter palette of 16 entries would no longer be the last.
    shorter.palette = false;
    shorter.before = {{"PLTE", RandomBytes(768, 2)},
                      {"PLTE", RandomBytes(48, 3)},
                      {"tRNS", Bytes{0, 255, 0, 17, 0}}};
    c.Add("pal8_second_plte_shorter_then_trns", shorter);
    Recipe trailing = Make(Format("pal2"), 7, 5, 0, 6003);
    trailing.palette = false;
    trailing.before = {{"PLTE", RandomBytes(14, 4)}};  // 4 entries and 2 bytes left over
    c.Add("pal2_plte_with_trailing_bytes", trailing);
    for (const char *name : {"rgb8", "rgba16"}) {
        // Colour types 2 and 6 get no generated palette, so the 20 entries given here are the
        // file's only PLTE.
        Recipe suggested = Make(Format(name), 6, 6, 0, 6004);
        suggested.before = {{"PLTE", RandomBytes(60, 5)}};
        c.Add(std::string(name) + "_suggested_palette", suggested);
    }
    // The same masks meet palettes of 2, 16 and 256 entries. Even the three-byte one runs past the
    // palette of pal1, while 16 bytes match pal4 exactly and cover just the first 16 entries of
    // pal8.
    const std::pair<const char *, Bytes> masks[] = {
        {"short", {0, 128, 0}},
        {"full", Bytes(16, 0)},
        {"opaque", Bytes(16, 255)},
        {"partial_alpha", {1, 254, 0, 2}},
    };
    uint32_t seed = 6100;
    for (const auto &[label, trns] : masks) {
        for (const char *name : {"pal1", "pal4", "pal8"}) {
            Recipe recipe = Make(Format(name), 8, 4, 1);
            recipe.seed = seed++;
            recipe.after = {};
            // The palette is written by hand so that it precedes tRNS, as PNG requires; the one
            // from Build would follow it.
            recipe.palette = false;
            recipe.before = {{"PLTE", RandomBytes(3u << Format(name).depth, seed)}, {"tRNS", trns}};
            c.Add(std::string(name) + "_trns_" + label, recipe);
        }
    }
}

// The transparent colour of grey and RGB images, and alpha images' flags.
void TransparentColours(Catalogue &c) {
    // PNG stores this colour as two bytes per channel, high byte first, whatever the depth: grey
    // 200 is 0, 200 and the first rgb16 channel is 0x0102.
    const std::pair<const char *, Bytes> cases[] = {
        {"grey1", {0, 1}},
        {"grey2", {0, 2}},
        {"grey4", {0, 9}},
        {"grey8", {0, 200}},
        {"grey16", {0x12, 0x34}},
        {"rgb8", {0, 17, 0, 34, 0, 51}},
        {"rgb16", {1, 2, 3, 4, 5, 6}},
    };
    uint32_t seed = 7000;
    for (const auto &[name, trns] : cases) {
        Recipe recipe = Make(Format(name), 6, 5, 0);
        recipe.seed = seed++;
        recipe.before = {{"tRNS", trns}};
        c.Add(std::string(name) + "_trns", recipe);
    }
}

// pHYs in pixels per metre (converted to dots per inch) and without unit.
void Resolutions(Catalogue &c) {
    struct Case {
        const char *label;
        uint32_t x, y;
        uint8_t unit;
    };
    // Dots per inch are the pixels per metre times 0.0254: 2835 gives 72.009, 3780 gives 96.012,
    // and 11811 gives 299.9994, which becomes 299 when cut off. 16909320 * 254 is 4294967280, the
    // largest multiple of 254 that fits in 32 unsigned bits.
    const Case cases[] = {{"72dpi", 2835, 2835, 1},
                          {"96dpi", 3780, 3780, 1},
                          {"299dpi_truncated", 11811, 11811, 1},
                          {"unitless", 1, 2, 0},
                          {"largest_exact", 16909320, 5, 1}};
    uint32_t seed = 8000;
    for (const Case &r : cases) {
        Recipe recipe = Make(Format("rgb8"), 4, 3, 0);
        recipe.seed = seed++;
        recipe.before = {{"pHYs", pngtest::Concat({Be32(r.x), Be32(r.y), {r.unit}})}};
        c.Add(std::string("rgb8_phys_") + r.label, recipe);
    }
}

// Chunks the filter passes over, CRCs it never checks, the signature it
// never reads.
void OtherChunks(Catalogue &c) {
    Recipe many = Make(Format("rgba8"), 7, 7, 1, 9001);
    many.gamma = 45455;
    // The lower-case first letter of prIv and zzZz marks them as ancillary, which lets a decoder
    // that does not know them go on. One is long, the other has no data.
    many.before = {
        {"cHRM", Bytes(32, 1)},       {"sRGB", {0}},
        {"bKGD", {0, 1, 0, 2, 0, 3}}, {"tEXt", {'k', 0, 'v'}},
        {"tIME", Bytes(7, 1)},        {"prIv", RandomBytes(5000, 9)},
        {"sBIT", {8, 8, 8, 8}},       {"pHYs", pngtest::Concat({Be32(3780), Be32(2835), {1}})}};
    many.after = {{"tEXt", {'a', 0, 'b'}}, {"zzZz", {}}};
    c.Add("rgba8_many_ancillary_chunks_i", many);
    Recipe crcs = Make(Format("pal8"), 9, 9, 0, 9002);
    crcs.badCrcs = true;
    crcs.gamma = 45455;
    c.Add("pal8_every_crc_wrong", crcs);
    Recipe signature = Make(Format("grey16"), 5, 5, 1, 9003);
    signature.wrongSignature = true;
    c.Add("grey16_wrong_signature_i", signature);
}

// The compressed data cut into IDAT chunks in every way.
void IdatSplits(Catalogue &c) {
    std::vector<size_t> ones(400, 1);
    std::vector<size_t> withEmpty;
    // Gives the sizes 0, 1, 0, 2 up to 0, 7 and then starts over. The 60 non-empty pieces cover
    // 234 bytes, with an empty chunk ahead of each.
    for (int i = 0; i < 60; ++i) {
        withEmpty.push_back(0);
        withEmpty.push_back(size_t(i % 7 + 1));
    }
    struct Case {
        const char *label;
        std::vector<size_t> sizes;
        int level;
    };
    const Case cases[] = {{"one_byte_chunks", ones, 6},
                          {"empty_chunks_between", withEmpty, 6},
                          {"stored_blocks", {100, 100}, 0},
                          {"level9", {}, 9},
                          {"first_chunk_empty", {0}, 1}};
    uint32_t seed = 9100;
    for (const Case &split : cases) {
        for (const char *name : {"grey8", "rgba16"}) {
            Recipe recipe = Make(Format(name), 23, 19, 1);
            recipe.seed = seed++;
            recipe.idatSizes = split.sizes;
            recipe.level = split.level;
            c.Add(std::string(name) + "_idat_" + split.label + "_i", recipe);
        }
    }
}

// Images without a pixel, and images taller than 256 one-row read calls reach.
void Extremes(Catalogue &c) {
    struct Case {
        const char *name;
        uint32_t width, height;
        uint8_t interlace;
    };
    // The heights 256 and 257 sit on both sides of what 256 one-row calls can deliver. The
    // interlaced 300x1 image has pixels in passes 1, 2, 4 and 6 only, as the other passes start
    // below row 0.
    const Case cases[] = {
        {"grey8", 0, 5, 0},   {"grey8", 0, 5, 1},        {"rgb8", 5, 0, 0},    {"rgba16", 0, 0, 1},
        {"grey8", 1, 300, 0}, {"rgba16", 3, 257, 1},     {"grey1", 9, 256, 0}, {"pal2", 5, 1000, 0},
        {"rgb16", 2, 600, 1}, {"greyalpha8", 300, 1, 1},
    };
    uint32_t seed = 9200;
    for (const Case &e : cases) {
        Recipe recipe = Make(Format(e.name), e.width, e.height, e.interlace);
        recipe.seed = seed++;
        recipe.gamma = 45455;
        c.Add(std::string(e.name) + "_" + Size(e.width, e.height) + (e.interlace ? "_i" : "_n"),
              recipe);
    }
}

}  // namespace

// The reference stays valid until the process ends. If a group throws, the static stays
// uninitialised and the next call fills a new catalogue from the start.
const std::vector<GeneratedCase> &GeneratedCases() {
    static const std::vector<GeneratedCase> cases = [] {
        Catalogue c;
        Sizes(c);
        GammaRows(c);
        FixedFilters(c);
        UnknownFilterTypes(c);
        InterlaceMethods(c);
        Palettes(c);
        TransparentColours(c);
        Resolutions(c);
        OtherChunks(c);
        IdatSplits(c);
        Extremes(c);
        return c.Take();
    }();
    return cases;
}

}  // namespace pngconformance
