// The host library's stored facts of a file against libpng's png_get_*
// functions on the same bytes, and the chunk list and bounds against values
// worked out by hand.
#include "facts/file_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/libpng_stored_facts.h"
#include "host/test_support.h"
#include "support/png_builder.h"

namespace {

using hosttest::LibpngStoredFacts;
using pngfilter::host::FactsReader;
using pngfilter::host::FileFacts;
using pngtest::Be16;
using pngtest::Be32;
using pngtest::Bytes;
using pngtest::Concat;
using pngtest::PngBuilder;

Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}
Bytes Nul() {
    return Bytes{0};
}

FactsReader MemoryReader(const Bytes &bytes, uint64_t failAt = UINT64_MAX) {
    return [&bytes, failAt](uint64_t offset, uint8_t *out, size_t count) -> int64_t {
        // A reader need not take a read of nothing into a null buffer.
        EXPECT_NE(count, 0u) << "a read of nothing at " << offset;
        EXPECT_NE(out, nullptr);
        if (offset + count > failAt) return -1;
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(count, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return static_cast<int64_t>(n);
    };
}

struct Read {
    int code;
    std::string message;
    FileFacts facts;
};

Read ReadFacts(const Bytes &bytes, uint64_t failAt = UINT64_MAX) {
    Read r;
    r.code = r.facts.Read(MemoryReader(bytes, failAt), bytes.size(), r.message);
    return r;
}

template <typename T, typename U>
std::vector<T> Values(const U *p, size_t n) {
    return std::vector<T>(p, p + n);
}

size_t Channels(int colorType) {
    switch (colorType) {
        case 0: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 3;
    }
}

// libpng ignores a colour space chunk after PLTE (PNG puts them before it);
// the facts keep it.
bool BeforePalette(const FileFacts &facts, const char *type) {
    const auto chunk = facts.ChunkOf(type);
    const auto palette = facts.ChunkOf("PLTE");
    return !chunk || !palette || chunk->first < palette->first;
}

// Every fact the two readers share, field by field.
void ExpectSameAsLibpng(const FileFacts &facts, const LibpngStoredFacts &ref,
                        const std::string &what) {
    SCOPED_TRACE(what);
    const pngfilter_facts &f = facts.Record();
    EXPECT_EQ(f.width, ref.width);
    EXPECT_EQ(f.height, ref.height);
    EXPECT_EQ(f.bit_depth, ref.bitDepth);
    EXPECT_EQ(f.color_type, ref.colorType);
    EXPECT_EQ(f.interlace_method, ref.interlace);
    EXPECT_EQ(f.compression_method, ref.compression);
    EXPECT_EQ(f.filter_method, ref.filter);
    // libpng derives gamma and chromaticities from an sRGB chunk or an ICC
    // profile (and sRGB from a profile it knows), and keeps one of sRGB and
    // iCCP; the facts give each chunk as stored. Compare those only where
    // they cannot mix.
    if (!f.has_srgb && !f.has_iccp && BeforePalette(facts, "gAMA") &&
        BeforePalette(facts, "cHRM")) {
        EXPECT_EQ(f.has_gamma != 0, ref.gamma.has_value());
        if (f.has_gamma && ref.gamma) {
            EXPECT_EQ(f.gamma, *ref.gamma);
        }
        EXPECT_EQ(f.has_chromaticities != 0, ref.chromaticities.has_value());
        if (f.has_chromaticities && ref.chromaticities) {
            EXPECT_EQ(Values<uint32_t>(f.chromaticities, 8), *ref.chromaticities);
        }
    }
    if (!f.has_iccp && BeforePalette(facts, "sRGB")) {
        EXPECT_EQ(f.has_srgb != 0, ref.srgbIntent.has_value());
        if (f.has_srgb && ref.srgbIntent) {
            EXPECT_EQ(f.srgb_intent, *ref.srgbIntent);
        }
    }
    // libpng also drops a profile it finds unfit for the image.
    if (ref.iccpName) {
        EXPECT_TRUE(f.has_iccp);
        EXPECT_EQ(std::string(f.iccp_name), *ref.iccpName);
    }
    EXPECT_EQ(f.has_physical != 0, ref.physical.has_value());
    if (f.has_physical && ref.physical) {
        EXPECT_EQ(
            (std::vector<uint32_t>{f.pixels_per_unit_x, f.pixels_per_unit_y, f.physical_unit}),
            *ref.physical);
    }
    EXPECT_EQ(f.has_significant_bits != 0, ref.significantBits.has_value());
    if (f.has_significant_bits && ref.significantBits) {
        EXPECT_EQ(Values<uint8_t>(f.significant_bits, Channels(f.color_type)),
                  *ref.significantBits);
    }
    EXPECT_EQ(f.has_background != 0, ref.background.has_value());
    if (f.has_background && ref.background) {
        EXPECT_EQ(Values<uint16_t>(f.background, ref.background->size()), *ref.background);
    }
    EXPECT_EQ(f.has_time != 0, ref.time.has_value());
    if (f.has_time && ref.time) {
        EXPECT_EQ((std::vector<int>{f.year, f.month, f.day, f.hour, f.minute, f.second}),
                  *ref.time);
    }
    EXPECT_EQ(f.palette_entries, ref.palette.size() / 3);
    EXPECT_EQ(facts.Palette(), ref.palette);
    if (f.color_type == 3) {
        EXPECT_EQ(facts.Transparency(), ref.paletteAlphas);
        EXPECT_EQ(f.transparency_entries, ref.paletteAlphas.size());
    } else {
        EXPECT_EQ(f.transparency_entries, ref.transparentColour ? 1u : 0u);
        if (ref.transparentColour) {
            const Bytes &t = facts.Transparency();
            std::vector<uint16_t> samples;
            for (size_t i = 0; i + 1 < t.size(); i += 2)
                samples.push_back(static_cast<uint16_t>(t[i] << 8 | t[i + 1]));
            EXPECT_EQ(samples, *ref.transparentColour);
        }
    }
    // libpng drops a text chunk whose value it cannot inflate whole.
    std::vector<hosttest::LibpngText> kept;
    for (size_t i = 0; i < f.text_count; ++i) {
        const pngfilter_text &t = f.text[i];
        if (t.value_cut) continue;
        kept.push_back({t.chunk_type, t.keyword, std::string(t.value, t.value_length), t.language,
                        t.translated_keyword});
    }
    ASSERT_EQ(kept.size(), ref.texts.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].chunkType, ref.texts[i].chunkType) << i;
        EXPECT_EQ(kept[i].keyword, ref.texts[i].keyword) << i;
        EXPECT_EQ(kept[i].value, ref.texts[i].value) << i;
        EXPECT_EQ(kept[i].language, ref.texts[i].language) << i;
        EXPECT_EQ(kept[i].translatedKeyword, ref.texts[i].translatedKeyword) << i;
    }
}

TEST(FileFacts, PngSuiteAsLibpngReadsIt) {
    const std::vector<std::string> names = hosttest::PngSuiteNames();
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        const Bytes bytes = hosttest::ReadFileBytes(hosttest::PngSuiteFile(name));
        Read r = ReadFacts(bytes);
        EXPECT_EQ(r.code, 0) << name << ": " << r.message;
        EXPECT_EQ(r.facts.Record().file_size, bytes.size());
        ExpectSameAsLibpng(r.facts, hosttest::ReadLibpngStoredFacts(bytes), name);
    }
}

// The conformance corpora (real files from Debian packages and image
// libraries); files above 256 KiB are left to the PngSuite and hand-made
// cases, to keep the test in seconds.
TEST(FileFacts, CorporaAsLibpngReadsThem) {
    size_t files = 0;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(INFLATE_CORPUS_DIR);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry &entry = *it;
        // PngSuite, fetched into the corpus folder where it is not beside the
        // project, holds files libpng refuses; its own test above takes it.
        if (entry.is_directory() && entry.path().filename().string().rfind("pngsuite", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (entry.path().extension() != ".png" || entry.file_size() > (256u << 10)) continue;
        const Bytes bytes = hosttest::ReadFileBytes(entry.path().string());
        Read r = ReadFacts(bytes);
        ExpectSameAsLibpng(r.facts, hosttest::ReadLibpngStoredFacts(bytes), entry.path().string());
        ++files;
    }
    EXPECT_GT(files, 1000u);
}

// A small valid image of the colour type with the given chunks before and
// after its image data.
Bytes Image(uint8_t colorType, uint8_t bitDepth, const std::vector<Bytes> &before,
            const std::vector<Bytes> &after = {}) {
    PngBuilder b;
    b.Ihdr({.width = 2, .height = 2, .bitDepth = bitDepth, .colorType = colorType});
    for (const Bytes &chunk : before) b.Raw(chunk);
    if (colorType == 3) b.Chunk("PLTE", {1, 2, 3, 4, 5, 6});
    const size_t rowBytes = (2 * Channels(colorType) * bitDepth + 7) / 8;
    b.ImageData(pngtest::FilterNone(Bytes(2 * rowBytes, 0), static_cast<uint32_t>(rowBytes)));
    for (const Bytes &chunk : after) b.Raw(chunk);
    return b.Iend().Build();
}

Bytes ChunkOf(const std::string &type, const Bytes &data) {
    return pngtest::ChunkBytes(type, data);
}

// An ICC profile header libpng accepts: 132 bytes with no tags (stored, since
// libpng wants an iCCP chunk of 92 bytes at least).
Bytes IccProfile() {
    Bytes p(132, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        const Bytes b = Be32(v);
        std::copy(b.begin(), b.end(), p.begin() + at);
    };
    auto put4 = [&](size_t at, const char *s) { std::memcpy(p.data() + at, s, 4); };
    put32(0, 132);
    put32(8, 0x02100000);
    put4(12, "mntr");
    put4(16, "RGB ");
    put4(20, "XYZ ");
    put4(36, "acsp");
    put32(68, 0x0000F6D6);  // D50: X 0.9642, Y 1.0, Z 0.8249 in s15Fixed16
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    return p;
}

TEST(FileFacts, HandMadeChunksAsLibpngReadsThem) {
    const Bytes chrm = Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000),
                               Be32(60000), Be32(15000), Be32(6000)});
    const Bytes itxt = Concat(
        {Text("Title"), Nul(), {0, 0}, Text("de"), Nul(), Text("Titel"), Nul(), Text("Ein Bild")});
    const Bytes itxtZ = Concat({Text("Comment"),
                                Nul(),
                                {1, 0},
                                Text("en-GB"),
                                Nul(),
                                Nul(),
                                pngtest::Compress(Text(std::string(3000, 'q') + "end"))});
    const Bytes ztxt =
        Concat({Text("Description"), Nul(), {0}, pngtest::Compress(Text("a small picture"))});
    struct Case {
        const char *what;
        Bytes png;
    } cases[] = {
        {"three text kinds, before and after the image data",
         Image(2, 8,
               {ChunkOf("tEXt", Concat({Text("Author"), Nul(), Text("Someone")})),
                ChunkOf("zTXt", ztxt)},
               {ChunkOf("iTXt", itxt), ChunkOf("iTXt", itxtZ),
                ChunkOf("tEXt", Concat({Text("Empty"), Nul()}))})},
        {"tIME after the image data",
         Image(0, 8, {}, {ChunkOf("tIME", Concat({Be16(2026), {12, 31, 23, 59, 60}}))})},
        {"cHRM and gAMA", Image(2, 8, {ChunkOf("gAMA", Be32(45455)), ChunkOf("cHRM", chrm)})},
        {"sRGB", Image(2, 8, {ChunkOf("sRGB", {2})})},
        {"iCCP",
         Image(2, 8,
               {ChunkOf(
                   "iCCP",
                   Concat({Text("my profile"), Nul(), {0}, pngtest::Compress(IccProfile(), 0)}))})},
        {"sBIT of grey", Image(0, 8, {ChunkOf("sBIT", {5})})},
        {"sBIT of grey with alpha", Image(4, 8, {ChunkOf("sBIT", {5, 7})})},
        {"sBIT of RGB with alpha", Image(6, 16, {ChunkOf("sBIT", {9, 10, 11, 12})})},
        {"sBIT of a palette image", Image(3, 4, {ChunkOf("sBIT", {3, 4, 5})})},
        {"bKGD of grey 16-bit", Image(0, 16, {ChunkOf("bKGD", Be16(40000))})},
        {"bKGD of RGB", Image(2, 8, {ChunkOf("bKGD", Concat({Be16(1), Be16(2), Be16(255)}))})},
        {"sBIT beyond the bit depth", Image(0, 8, {ChunkOf("sBIT", {9})})},
        {"sBIT of no bits", Image(2, 8, {ChunkOf("sBIT", {8, 0, 8})})},
        {"bKGD beyond the bit depth", Image(0, 1, {ChunkOf("bKGD", Be16(2))})},
        {"pHYs in metres", Image(0, 8, {ChunkOf("pHYs", Concat({Be32(3780), Be32(3780), {1}}))})},
        {"pHYs as an aspect ratio",
         Image(0, 8, {ChunkOf("pHYs", Concat({Be32(1), Be32(2), {0}}))})},
        {"tRNS of grey", Image(0, 16, {ChunkOf("tRNS", Be16(513))})},
        {"tRNS of RGB", Image(2, 8, {ChunkOf("tRNS", Concat({Be16(1), Be16(2), Be16(3)}))})},
        {"malformed chunks are not facts",
         Image(2, 8,
               {ChunkOf("gAMA", {1, 2, 3}), ChunkOf("sBIT", {8}), ChunkOf("bKGD", {1}),
                ChunkOf("gAMA", {}), ChunkOf("sRGB", {}), ChunkOf("tRNS", {}),
                ChunkOf("pHYs", Be32(5)), ChunkOf("tEXt", Text("no keyword end"))})},
    };
    for (const Case &c : cases) {
        Read r = ReadFacts(c.png);
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.message;
        ExpectSameAsLibpng(r.facts, hosttest::ReadLibpngStoredFacts(c.png), c.what);
    }
}

// Chunk list of a file laid out by hand: signature 8 bytes, then per chunk
// 12 bytes plus its data.
TEST(FileFacts, ChunkListGivesOffsetsAndLengths) {
    const Bytes png = PngBuilder()
                          .Ihdr({.width = 1, .height = 1})
                          .Chunk("gAMA", Be32(45455))
                          .Idat(pngtest::Compress({0, 7}))  // 10 bytes of zlib
                          .Chunk("\x01xyZ", {})
                          .Iend()
                          .Build();
    Read r = ReadFacts(png);
    ASSERT_EQ(r.code, 0) << r.message;
    const pngfilter_facts &f = r.facts.Record();
    struct Expected {
        const char *type;
        uint32_t length;
        uint64_t offset;
    } expected[] = {
        {"IHDR", 13, 8}, {"gAMA", 4, 33}, {"IDAT", 10, 49}, {"?xyZ", 0, 71}, {"IEND", 0, 83}};
    ASSERT_EQ(f.chunk_count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(f.chunks[i].type, expected[i].type) << i;
        EXPECT_EQ(f.chunks[i].length, expected[i].length) << i;
        EXPECT_EQ(f.chunks[i].offset, expected[i].offset) << i;
    }
    EXPECT_EQ(f.chunks_cut, 0);
    EXPECT_EQ(r.facts.ChunkOf("IDAT"), (std::pair<uint64_t, uint32_t>{49, 10}));
    EXPECT_EQ(r.facts.ChunkOf("tRNS"), std::nullopt);

    // As far as the image data: the list ends with the first IDAT chunk.
    FileFacts head;
    std::string message;
    ASSERT_EQ(head.Read(MemoryReader(png), png.size(), message, true), 0) << message;
    ASSERT_EQ(head.Record().chunk_count, 3u);
    EXPECT_STREQ(head.Record().chunks[2].type, "IDAT");
    EXPECT_EQ(head.Record().chunks[2].offset, 49u);
}

TEST(FileFacts, ChunkListStopsAtItsBound) {
    PngBuilder b;
    b.Ihdr({.width = 1, .height = 1});
    for (size_t i = 0; i < FileFacts::kMaxChunks + 5; ++i) b.Chunk("prVt");
    const Bytes png = b.Iend().Build();
    Read r = ReadFacts(png);
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.facts.Record().chunk_count, FileFacts::kMaxChunks);
    EXPECT_EQ(r.facts.Record().chunks_cut, 1);
    EXPECT_EQ(r.facts.Record().chunks[FileFacts::kMaxChunks - 1].offset,
              33 + 12 * uint64_t{FileFacts::kMaxChunks - 2});
}

Bytes Ztxt(const std::string &keyword, const Bytes &compressed) {
    return ChunkOf("zTXt", Concat({Text(keyword), Nul(), {0}, compressed}));
}

// Compressed values that are damaged, cut or far too long.
TEST(FileFacts, CompressedValuesAreBounded) {
    using Cut = pngfilter::host::StoredText::Cut;
    constexpr size_t kLimit = pngfilter::host::kMaxValueBytes;
    const Bytes value = Text(std::string(5000, 'v'));
    const Bytes z = pngtest::Compress(value, 0);  // stored: the kept bytes are known
    Bytes damaged = z;
    damaged[2] = 0x07;  // block type 3: invalid
    struct Case {
        const char *what;
        Bytes chunk;
        size_t keptLength;
        char fill;  // every kept byte
        Cut cut;
    } cases[] = {
        {"whole", Ztxt("k", z), value.size(), 'v', Cut::kWhole},
        // 2 bytes of zlib header and 5 of block header before the value
        {"the stream cut after 1000 bytes", Ztxt("k", pngtest::Head(z, 1000)), 1000 - 7, 'v',
         Cut::kDamaged},
        {"an invalid block", Ztxt("k", damaged), 0, 0, Cut::kDamaged},
        {"exactly the limit", Ztxt("k", pngtest::Compress(Bytes(kLimit, 'e'), 9)), kLimit, 'e',
         Cut::kWhole},
        {"a 64 MiB bomb", Ztxt("k", pngtest::Compress(Bytes(64u << 20, 'b'), 9)), kLimit, 'b',
         Cut::kLimit},
        {"an unknown method", ChunkOf("zTXt", Concat({Text("k"), Nul(), {1}, z})), 0, 0,
         Cut::kUnknownMethod},
        {"a tEXt beyond the limit",
         ChunkOf("tEXt", Concat({Text("k"), Nul(), Bytes(kLimit + 10, 'p')})), kLimit, 'p',
         Cut::kLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = ReadFacts(Image(0, 8, {c.chunk}));
        ASSERT_EQ(r.code, 0) << r.message;
        ASSERT_EQ(r.facts.Record().text_count, 1u);
        const pngfilter_text &t = r.facts.Record().text[0];
        EXPECT_STREQ(t.keyword, "k");
        EXPECT_EQ(t.value_length, c.keptLength);
        EXPECT_EQ(t.value_cut, c.cut != Cut::kWhole ? 1 : 0);
        EXPECT_EQ(r.facts.Texts()[0].cut, c.cut);
        EXPECT_EQ(t.value[t.value_length], '\0');
        EXPECT_EQ(std::count(t.value, t.value + t.value_length, c.fill),
                  static_cast<std::ptrdiff_t>(c.keptLength));
    }
}

TEST(FileFacts, ManyBombsShareOneBudget) {
    const Bytes bomb = Ztxt("k", pngtest::Compress(Bytes(4u << 20, 0), 9));
    std::vector<Bytes> chunks(40, bomb);
    Read r = ReadFacts(Image(0, 8, chunks));
    ASSERT_EQ(r.code, 0) << r.message;
    size_t total = 0;
    for (size_t i = 0; i < r.facts.Record().text_count; ++i) {
        total += r.facts.Record().text[i].value_length;
        EXPECT_EQ(r.facts.Record().text[i].value_cut, 1);
    }
    EXPECT_EQ(r.facts.Record().text_count, 40u);
    EXPECT_EQ(total, pngfilter::host::kMaxTextBytes);
}

// iTXt's language tags count too: chunks of a 60 KiB tag and a 1-byte value
// take 61441 bytes each; 273 of them fit in 16 MiB (16773393 bytes), the
// 3823 left are too few for the 274th's tag, so from there only keywords stay.
TEST(FileFacts, LanguageTagsShareTheBudget) {
    const Bytes itxt = ChunkOf(
        "iTXt", Concat({Text("k"), Nul(), {0, 0}, Bytes(60 << 10, 'l'), Nul(), Nul(), Text("v")}));
    Read r = ReadFacts(Image(0, 8, std::vector<Bytes>(280, itxt)));
    ASSERT_EQ(r.code, 0) << r.message;
    ASSERT_EQ(r.facts.Record().text_count, 280u);
    for (size_t i = 0; i < 280; ++i) {
        SCOPED_TRACE(i);
        const pngfilter_text &t = r.facts.Record().text[i];
        const bool kept = i < 273;
        EXPECT_EQ(std::strlen(t.language), kept ? (60u << 10) : 0u);
        EXPECT_STREQ(t.value, kept ? "v" : "");
        EXPECT_EQ(t.value_cut, kept ? 0 : 1);
        EXPECT_STREQ(t.keyword, "k");
    }
}

// Files that stop or fail: the code, and the facts read before the damage.
TEST(FileFacts, DamageKeepsWhatCameBefore) {
    const Bytes good = Image(0, 8, {ChunkOf("gAMA", Be32(50000))});
    const size_t idat = 8 + 25 + 16;  // signature, IHDR, gAMA
    Bytes longLength = good;
    longLength[idat] = 0x80;
    Bytes noIhdr = good;
    noIhdr[12] = 'i';
    struct Case {
        const char *what;
        Bytes png;
        uint64_t failAt;
        int code;
        bool gamma;  // the gAMA before the damage is kept
    } cases[] = {
        {"empty", {}, UINT64_MAX, PNGFILTER_ERROR_NOT_PNG, false},
        {"text", Text("hello, this is not a picture at all"), UINT64_MAX, PNGFILTER_ERROR_NOT_PNG,
         false},
        {"no IHDR first", noIhdr, UINT64_MAX, PNGFILTER_ERROR_NOT_PNG, false},
        {"cut inside IHDR", pngtest::Head(good, 20), UINT64_MAX, PNGFILTER_ERROR_NOT_PNG, false},
        {"cut in a chunk header", pngtest::Head(good, idat + 3), UINT64_MAX,
         PNGFILTER_ERROR_TRUNCATED, true},
        {"cut in the image data", pngtest::Head(good, idat + 10), UINT64_MAX,
         PNGFILTER_ERROR_TRUNCATED, true},
        {"cut in gAMA", pngtest::Head(good, idat - 6), UINT64_MAX, PNGFILTER_ERROR_TRUNCATED,
         false},
        {"no IEND", pngtest::Head(good, good.size() - 12), UINT64_MAX, PNGFILTER_ERROR_TRUNCATED,
         true},
        {"a length beyond 2^31 - 1", longLength, UINT64_MAX, PNGFILTER_ERROR_DAMAGED, true},
        {"a read error", good, idat + 4, PNGFILTER_ERROR_IO, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = ReadFacts(c.png, c.failAt);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.message.empty());
        EXPECT_EQ(r.facts.Record().has_gamma, c.gamma ? 1 : 0);
        if (c.gamma) {
            EXPECT_EQ(r.facts.Record().gamma, 50000u);
        }
        if (c.code != PNGFILTER_ERROR_NOT_PNG) {
            EXPECT_EQ(r.facts.Record().width, 2u);
            EXPECT_EQ(r.facts.Record().chunks[0].offset, 8u);
        }
    }
}

// An input whose size is not known (still arriving) shows its end only as a
// short read: the chunk it ends in is named, at its length field's offset.
TEST(FileFacts, InputOfUnknownSizeCutInsideAChunkNamesIt) {
    const Bytes good = Image(0, 8, {ChunkOf("gAMA", Be32(50000))});
    const Bytes cut = pngtest::Head(good, 8 + 25 + 8 + 2);  // 2 of gAMA's 4 data bytes
    FileFacts facts;
    std::string message;
    EXPECT_EQ(facts.Read(MemoryReader(cut), UINT64_MAX, message, true), PNGFILTER_ERROR_TRUNCATED);
    EXPECT_EQ(message, "the gAMA chunk at offset 33 is cut short: the file ends inside its data");
}

TEST(FileFacts, CopiesPointIntoTheirOwnStorage) {
    const Bytes png = Image(0, 8, {ChunkOf("tEXt", Concat({Text("Author"), Nul(), Text("A")}))});
    std::optional<FileFacts> original(std::in_place);
    std::string message;
    ASSERT_EQ(original->Read(MemoryReader(png), png.size(), message), 0);
    const FileFacts copy = *original;
    original.reset();
    ASSERT_EQ(copy.Record().text_count, 1u);
    EXPECT_STREQ(copy.Record().text[0].keyword, "Author");
    EXPECT_STREQ(copy.Record().chunks[0].type, "IHDR");
}

}  // namespace
