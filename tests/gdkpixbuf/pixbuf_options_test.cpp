// The pixbuf options made from a file's stored facts, against values worked
// out by hand: text as UTF-8 with the first of a keyword kept, dots per inch
// rounded as the stock loader rounds, the ICC profile in base64 only when
// libpng would take it.
#include "pixbuf_options.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pngfilter_gdk::FileBytes;
using pngfilter_gdk::SetFileOptions;
using Bytes = std::vector<uint8_t>;

struct Options {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
    ~Options() { g_object_unref(pixbuf); }
    std::string operator[](const char *key) const {
        const gchar *value = gdk_pixbuf_get_option(pixbuf, key);
        return value != nullptr ? value : "(none)";
    }
};

pngfilter_text Text(const char *type, const char *keyword, const char *value, bool cut = false) {
    pngfilter_text text{};
    text.keyword = keyword;
    text.value = value;
    text.value_length = std::strlen(value);
    text.language = "";
    text.translated_keyword = "";
    std::strcpy(text.chunk_type, type);
    text.value_cut = cut ? 1 : 0;
    return text;
}

int64_t ReadBytes(void *bytes, uint64_t offset, void *buffer, size_t size) {
    const Bytes &file = *static_cast<const Bytes *>(bytes);
    if (offset >= file.size()) return 0;
    const size_t n = std::min<size_t>(size, file.size() - offset);
    std::memcpy(buffer, file.data() + offset, n);
    return int64_t(n);
}

TEST(PixbufOptions, TextAsUtf8TheFirstOfAKeywordKept) {
    const std::vector<pngfilter_text> texts = {
        Text("tEXt", "Title", "caf\xe9"),            // Latin-1 e acute: C3 A9 in UTF-8
        Text("tEXt", "Title", "second"),             // the same keyword again
        Text("iTXt", "Author", "\xce\xa0\xce\xbd"),  // Greek, UTF-8 already
        Text("iTXt", "Broken", "\xc3"),              // not UTF-8: left out
        Text("zTXt", "Comment", "long", true),       // cut short: left out
        Text("tEXt", "K\xf6ln", "x"),                // a Latin-1 keyword
        Text("tEXt", "Empty", ""),
    };
    pngfilter_facts facts{};
    facts.text = texts.data();
    facts.text_count = texts.size();
    Options options;
    SetFileOptions(options.pixbuf, facts, FileBytes{nullptr, nullptr});
    EXPECT_EQ(options["tEXt::Title"], "caf\xc3\xa9");
    EXPECT_EQ(options["tEXt::Author"], "\xce\xa0\xce\xbd");
    EXPECT_EQ(options["tEXt::Broken"], "(none)");
    EXPECT_EQ(options["tEXt::Comment"], "(none)");
    EXPECT_EQ(options["tEXt::K\xc3\xb6ln"], "x");
    EXPECT_EQ(options["tEXt::Empty"], "");
}

TEST(PixbufOptions, DotsPerInchFromDotsPerMetre) {
    struct Case {
        uint32_t per_metre;
        uint8_t unit;
        const char *dpi;
    };
    // 2835 * 0.0254 = 72.009, 3780 -> 96.012, 11811 -> 299.9994, 19 -> 0.4826,
    // 20 -> 0.508; no unit: an aspect ratio only, no option.
    for (const Case &c : {Case{2835, 1, "72"}, Case{3780, 1, "96"}, Case{11811, 1, "300"},
                          Case{19, 1, "0"}, Case{20, 1, "1"}, Case{2835, 0, "(none)"}}) {
        pngfilter_facts facts{};
        facts.has_physical = 1;
        facts.physical_unit = c.unit;
        facts.pixels_per_unit_x = c.per_metre;
        facts.pixels_per_unit_y = 2835;
        Options options;
        SetFileOptions(options.pixbuf, facts, FileBytes{nullptr, nullptr});
        EXPECT_EQ(options["x-dpi"], c.dpi) << c.per_metre;
        EXPECT_EQ(options["y-dpi"], c.unit ? "72" : "(none)");
    }
}

// A profile of the header alone: its length, the 'acsp' signature, the
// colour space, no tags.
Bytes Profile(const char *space, uint32_t stated_length = 132) {
    Bytes profile(132, 0);
    for (int i = 0; i < 4; ++i) profile[i] = uint8_t(stated_length >> (24 - 8 * i));
    std::memcpy(&profile[16], space, 4);
    std::memcpy(&profile[36], "acsp", 4);
    return profile;
}

// A file whose bytes 100.. hold an iCCP chunk of the profile, compressed.
Bytes FileWithProfile(const Bytes &profile, pngfilter_chunk *chunk) {
    uLongf size = compressBound(profile.size());
    Bytes compressed(size);
    compress(compressed.data(), &size, profile.data(), profile.size());
    compressed.resize(size);
    Bytes data = {'s', 'R', 'G', 'B', 0, 0};  // name, NUL, method 0
    data.insert(data.end(), compressed.begin(), compressed.end());
    Bytes file(100, 0);
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(data.size() >> (24 - 8 * i)));
    file.insert(file.end(), {'i', 'C', 'C', 'P'});
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), 4, 0);  // the CRC, not read
    std::strcpy(chunk->type, "iCCP");
    chunk->length = uint32_t(data.size());
    chunk->offset = 100;
    return file;
}

TEST(PixbufOptions, ProfileInBase64WhenLibpngWouldTakeIt) {
    struct Case {
        const char *name;
        Bytes profile;
        uint8_t color_type;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"rgb profile, rgb image", Profile("RGB "), 2, true},
        {"grey profile, grey image", Profile("GRAY"), 0, true},
        {"rgb profile, palette image", Profile("RGB "), 3, true},
        {"grey profile, rgb image", Profile("GRAY"), 2, false},
        {"length stated wrong", Profile("RGB ", 200), 2, false},
        {"shorter than a header", Bytes(100, 0), 2, false},
    };
    for (const Case &c : cases) {
        pngfilter_chunk chunk{};
        Bytes file = FileWithProfile(c.profile, &chunk);
        pngfilter_facts facts{};
        facts.color_type = c.color_type;
        facts.has_iccp = 1;
        facts.chunks = &chunk;
        facts.chunk_count = 1;
        Options options;
        SetFileOptions(options.pixbuf, facts, FileBytes{ReadBytes, &file});
        gchar *expected = g_base64_encode(c.profile.data(), c.profile.size());
        EXPECT_EQ(options["icc-profile"], c.taken ? std::string(expected) : "(none)") << c.name;
        g_free(expected);
    }
}

}  // namespace
