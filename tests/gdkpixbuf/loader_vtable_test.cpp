// The loader module as gdk-pixbuf drives it: opened with dlopen, its vtable
// filled by fill_vtable, then every hostile, damaged and cut-short file and
// the fuzzers' findings
// loaded whole (load) and incrementally (begin_load, load_increment in odd
// pieces, stop_load). Each load ends in a pixbuf or an error with a
// sentence; never a crash, a hang or a leak (the asan stage runs this).
//
// Environment: PNGSUITE_DIR, and PNGFILTER_DAMAGED_DIR: a folder of damaged
// copies (tools/damage_png, made by the test's fixture).
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/reference_decoder.h"

namespace {

namespace fs = std::filesystem;
namespace ref = pngtest::reference;
using pngtest::Be32;
using pngtest::Bytes;
using pngtest::ChunkOptions;
using pngtest::PngBuilder;

// The loader, opened once for the process as gdk-pixbuf opens it.
const GdkPixbufModule &Loader() {
    // The static's initialiser runs once, on the first call. The handle is never closed, because
    // the function pointers in the module point into the loaded library.
    static GdkPixbufModule module = [] {
        GdkPixbufModule m{};
        // RTLD_NOW resolves the library's undefined functions at once, so a missing one is
        // reported here through dlerror and not in the middle of a later load. RTLD_LOCAL keeps
        // its symbols out of the lookup for other libraries.
        void *handle = dlopen(PIXBUF_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // ADD_FAILURE records the failure without leaving the function, so a module must still
            // be returned; it is zeroed, with null in info and in the function pointers.
            ADD_FAILURE() << "dlopen: " << dlerror();
            return m;
        }
        auto fill_vtable =
            reinterpret_cast<GdkPixbufModuleFillVtableFunc>(dlsym(handle, "fill_vtable"));
        auto fill_info = reinterpret_cast<GdkPixbufModuleFillInfoFunc>(dlsym(handle, "fill_info"));
        if (fill_vtable == nullptr || fill_info == nullptr) {
            ADD_FAILURE() << "fill_vtable or fill_info missing";
            return m;
        }
        fill_vtable(&m);
        // Static because m.info keeps a pointer to it, which is used long after this lambda has
        // returned.
        static GdkPixbufFormat info{};
        fill_info(&info);
        m.info = &info;
        return m;
    }();
    return module;
}

// What one load gave, copied out so that it outlives the pixbuf and the GError. The last three
// fields are filled by the callbacks of an incremental load; after LoadWhole they keep their
// defaults.
struct Outcome {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, channels = 0;
    Bytes pixels;  // rows without padding
    int prepared = 0;
    int rows_updated = 0;
    bool updates_in_order = true;
};

// Copies the visible bytes of each row and skips the padding, whose content is not part of the
// image and could make equal pictures compare unequal. Seven RGB pixels need 21 bytes, for
// example, while the rows may lie 24 apart.
Bytes Packed(GdkPixbuf *pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const size_t row = size_t(w) * gdk_pixbuf_get_n_channels(pixbuf);
    const guchar *p = gdk_pixbuf_read_pixels(pixbuf);
    Bytes out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), p + size_t(y) * gdk_pixbuf_get_rowstride(pixbuf),
                   p + size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) + row);
    return out;
}

// Reads the results without taking them over: the caller still releases the pixbuf and the error.
// A pixbuf together with an error counts as a failure; its size is then recorded, but its pixels
// are not.
void Take(GdkPixbuf *pixbuf, GError *error, Outcome *out) {
    out->ok = pixbuf != nullptr && error == nullptr;
    if (error != nullptr) out->error = error->message;
    if (pixbuf != nullptr) {
        out->width = gdk_pixbuf_get_width(pixbuf);
        out->height = gdk_pixbuf_get_height(pixbuf);
        out->channels = gdk_pixbuf_get_n_channels(pixbuf);
        if (out->ok) out->pixels = Packed(pixbuf);
    }
}

Outcome LoadWhole(const Bytes &file, bool from_memory_stream = false) {
    Outcome out;
    // A stream from fmemopen has no file descriptor behind it, one from tmpfile does, and this is
    // what the flag chooses between. The cast is needed because fmemopen takes a non-const
    // pointer; mode "rb" does not write through it.
    FILE *f = from_memory_stream ? fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb")
                                 : std::tmpfile();
    if (f == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return out;
    }
    if (!from_memory_stream) {
        if (!file.empty()) std::fwrite(file.data(), 1, file.size(), f);
        // The bytes must leave the stream's buffer and the position return to the start before the
        // load, also for a loader that reads through the descriptor and would not see what is
        // still buffered.
        std::fflush(f);
        std::rewind(f);
    }
    GError *error = nullptr;
    GdkPixbuf *pixbuf = Loader().load(f, &error);
    // Closed before the result is looked at, so the pixels read by Take must not depend on the
    // stream any more.
    std::fclose(f);
    Take(pixbuf, error, &out);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
    return out;
}

// The state of one incremental load, handed to the three callbacks as their user pointer. It must
// stay at the same address from begin_load until stop_load has returned.
struct Incremental {
    Outcome out;
    // Holds a reference of its own, taken in PreparedFunc and given back by whoever ran the load.
    GdkPixbuf *pixbuf = nullptr;
    // Where the next update has to begin, one past the last row reported so far.
    int next_row = 0;
    int size_answer = -1;  // >= 0: the size function answers width and height of it
};

// Width and height come in as the image's own and go out as the wanted ones. Leaving them alone
// accepts the image's size, and an answer of 0 asks the loader to stop.
void SizeFunc(gint *width, gint *height, gpointer user) {
    auto *load = static_cast<Incremental *>(user);
    if (load->size_answer >= 0) *width = *height = load->size_answer;
}

void PreparedFunc(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer user) {
    auto *load = static_cast<Incremental *>(user);
    // Counts all the calls, but only the first pixbuf is kept. A second call thus shows up in the
    // count, and updates for another pixbuf show up in UpdatedFunc.
    ++load->out.prepared;
    if (load->pixbuf == nullptr) load->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

// Accepts only bands of full width that follow each other without a gap or an overlap. For 9 rows,
// the updates (y 0, height 4) and (y 4, height 5) pass, while a second one at y 3 or y 5 does not.
// An update before PreparedFunc fails too, since the kept pixbuf is still null.
void UpdatedFunc(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer user) {
    auto *load = static_cast<Incremental *>(user);
    if (pixbuf != load->pixbuf || x != 0 || width != gdk_pixbuf_get_width(pixbuf) ||
        y != load->next_row || height <= 0 || y + height > gdk_pixbuf_get_height(pixbuf))
        load->out.updates_in_order = false;
    // Follows the reported band even when it was wrong; the flag is never set back to true, so one
    // bad update is enough.
    load->next_row = y + height;
    load->out.rows_updated += height;
}

// Feeds file[0, length) in pieces of the given sizes in turn, then stops.
Outcome LoadIncrementally(const Bytes &file, size_t length, std::vector<size_t> pieces = {},
                          int size_answer = -1) {
    // The uneven sizes make the cuts fall inside signatures, chunk headers and data. The first
    // three pieces end at bytes 1, 4 and 11, so the 8-byte signature arrives over three calls.
    if (pieces.empty()) pieces = {1, 3, 7, 13, 61, 509, 4093};
    Incremental load;
    load.size_answer = size_answer;
    GError *error = nullptr;
    gpointer context = Loader().begin_load(SizeFunc, PreparedFunc, UpdatedFunc, &load, &error);
    bool ok = context != nullptr;
    // Stops at the first increment that fails. With a length of 0 no increment is made at all, and
    // begin_load is followed directly by stop_load. The length must not exceed the file's size.
    for (size_t at = 0, turn = 0; ok && at < length; ++turn) {
        const size_t n = std::min(pieces[turn % pieces.size()], length - at);
        ok = Loader().load_increment(context, file.data() + at, guint(n), &error);
        at += n;
    }
    // Without a context there is nothing to stop, and the error of begin_load stands.
    if (context != nullptr) {
        // As GdkPixbufLoader does: stop_load after a failed increment too,
        // its error then not asked for.
        GError *stop_error = nullptr;
        const bool stopped = Loader().stop_load(context, ok ? &stop_error : nullptr);
        ok = ok && stopped;
        // Keeps the earliest error and frees the other, so that a single one is left to read and
        // release below.
        if (error == nullptr)
            error = stop_error;
        else if (stop_error != nullptr)
            g_error_free(stop_error);
    }
    // A failed load hands over no pixbuf even if one was prepared, because its rows may be partly
    // filled. The width and height in the outcome then stay 0.
    Take(ok ? load.pixbuf : nullptr, error, &load.out);
    // A failure without a GError leaves the text empty, which ExpectSentence reports.
    if (!ok && error == nullptr) load.out.error = "";
    // UpdatedFunc can judge only the updates it gets. Updates that break off before the last row
    // are noticed here, by comparing their sum with the height.
    if (ok && load.out.rows_updated != load.out.height) load.out.updates_in_order = false;
    // Needed after a failure as well, as the pixbuf may have been prepared before the load went
    // wrong.
    if (load.pixbuf != nullptr) g_object_unref(load.pixbuf);
    if (error != nullptr) g_error_free(error);
    return load.out;
}

// A failure's sentence: there, and without the library's name of the
// source ("descriptor 3"), which tells a program's user nothing.
void ExpectSentence(const Outcome &out) {
    if (out.ok) return;
    EXPECT_FALSE(out.error.empty()) << "an error without a sentence";
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the words.
    EXPECT_EQ(out.error.rfind("descriptor ", 0), std::string::npos) << out.error;
    EXPECT_EQ(out.error.rfind("the PNG image of the read callback", 0), std::string::npos)
        << out.error;
}

// Both ways: a pixbuf or an error with a sentence, the same verdict, the
// same pixels, and the rows reported once each, in order.
void ExpectSound(const std::string &name, const Bytes &file) {
    // Attaches the case's name to the failures below, including those raised inside
    // ExpectSentence.
    SCOPED_TRACE(name);
    const Outcome whole = LoadWhole(file);
    const Outcome incremental = LoadIncrementally(file, file.size());
    ExpectSentence(whole);
    ExpectSentence(incremental);
    // Demands the same verdict and not a success: a damaged file may be refused or decoded, as
    // long as both ways agree.
    EXPECT_EQ(whole.ok, incremental.ok) << whole.error << " / " << incremental.error;
    // Pixels and callbacks are compared only when there are two images; differing verdicts have
    // already been reported above.
    if (whole.ok && incremental.ok) {
        EXPECT_EQ(whole.pixels, incremental.pixels);
        EXPECT_EQ(incremental.prepared, 1);
        EXPECT_TRUE(incremental.updates_in_order);
    }
}

// A file that cannot be opened comes back as no bytes and is then loaded like an empty file. The
// stream buffer iterator takes the bytes as they are, without skipping white space.
Bytes ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An unset variable becomes an empty string, as building a std::string from null is not allowed.
std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Takes the regular files directly in the folder, whatever their extension. With the error code a
// missing folder gives an empty list and no exception, so callers have to check the count.
// Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
std::vector<fs::path> PngsIn(const std::string &folder) {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(folder, ignored))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A grey 8-bit image of the given size, its rows stored (level 0), so that
// the bytes of row y come at a known place in the file.
Bytes StoredGrey(uint32_t width, uint32_t height) {
    Bytes filtered;
    for (uint32_t y = 0; y < height; ++y) {
        // The filter type byte in front of the row: 0 means the bytes follow unfiltered. A row of
        // 1024 pixels thus takes 1025 bytes.
        filtered.push_back(0);
        for (uint32_t x = 0; x < width; ++x) filtered.push_back(uint8_t(x * 7 + y * 3));
    }
    return PngBuilder()
        .Ihdr({.width = width, .height = height, .bitDepth = 8, .colorType = 0})
        .ImageData(filtered, 0)
        .Iend()
        .Build();
}

// A small RGB image with a text chunk, its data split over three IDAT
// chunks (one empty), every filter type used.
Bytes SmallRgb(uint8_t interlace) {
    const ref::Format format{.width = 7, .height = 9, .colorType = 2, .interlaced = interlace != 0};
    ref::Rows rows(9);
    // Each of the 9 rows gets 7 * 3 = 21 bytes, and the two factors make neighbouring bytes and
    // rows differ.
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 7 * 3; ++x) rows[y].push_back(uint8_t(x * 11 + y * 29));
    const Bytes filtered = ref::EncodeImageData(rows, format);
    return PngBuilder()
        .Ihdr({.width = 7, .height = 9, .bitDepth = 8, .colorType = 2, .interlace = interlace})
        .Chunk("tEXt", {'k', 0, 'v'})
        .ImageData(filtered, 6, {10, 0, 5})
        .Iend()
        .Build();
}

}  // namespace

TEST(LoaderModule, DescribesItselfAsAPngLoaderOfItsOwnName) {
    const GdkPixbufFormat &info = *Loader().info;
    EXPECT_STREQ(info.name, "pngfilter");  // "png" stays the stock loader's, which saves
    ASSERT_NE(info.mime_types, nullptr);
    EXPECT_STREQ(info.mime_types[0], "image/png");
    EXPECT_STREQ(info.extensions[0], "png");
    ASSERT_NE(info.signature, nullptr);
    // The eight signature bytes contain no zero byte, so the prefix is whole as a C string.
    EXPECT_EQ(std::memcmp(info.signature[0].prefix, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(info.signature[0].relevance, 100);
    // A null prefix ends the signature list; without it a search would run on past the array.
    EXPECT_EQ(info.signature[1].prefix, nullptr);
    EXPECT_NE(Loader().load, nullptr);
    EXPECT_NE(Loader().begin_load, nullptr);
    // A null pointer here tells gdk-pixbuf that the module cannot write files.
    EXPECT_EQ(Loader().save, nullptr);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in the list.
struct HostileCase {
    const char *name;
    Bytes file;
};

std::vector<HostileCase> HostileCases() {
    // The length set here is the one written in the chunk's header, whatever data follows. PNG
    // allows at most 2^31 - 1, so 0x80000000 is the first value beyond it.
    ChunkOptions length_2p31;
    length_2p31.length = 0x80000000u;
    ChunkOptions length_max;
    length_max.length = 0xFFFFFFFFu;
    // Nine bytes, a filter type and eight pixels, which is exactly one row for a width of 8. Under
    // the headers that claim millions of rows or columns the same bytes end far too early.
    const Bytes row_of_zeros = pngtest::FilterNone(Bytes(8, 0), 8);
    // Inflates to 16 MiB for an image of 9 bytes.
    const Bytes bomb = pngtest::Compress(Bytes(16u << 20, 0), 9);
    return {
        {"Empty", {}},
        {"SignatureOnly", PngBuilder().Build()},
        {"NotPng", PngBuilder().WrongSignature().Ihdr({}).Iend().Build()},
        {"IhdrLengthMax", PngBuilder().Chunk("IHDR", pngtest::IhdrData({}), length_max).Build()},
        {"WidthZero", pngtest::SimplePng({.width = 0, .height = 1}, {0})},
        {"HeightZero", pngtest::SimplePng({.width = 1, .height = 0}, {})},
        {"Widest", pngtest::SimplePng({.width = 0x7FFFFFFF, .height = 1}, row_of_zeros)},
        {"WidthBeyondInt", pngtest::SimplePng({.width = 0x80000000u, .height = 1}, row_of_zeros)},
        {"LargestBoth",
         pngtest::SimplePng({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF}, row_of_zeros)},
        // libpng's limit of 1,000,000 a side, which the stock loader keeps.
        {"TallerThanAMillion", pngtest::SimplePng({.width = 8, .height = 1000001}, row_of_zeros)},
        {"WiderThanAMillion", pngtest::SimplePng({.width = 1000001, .height = 1}, row_of_zeros)},
        {"BitDepth3", pngtest::SimplePng({.width = 8, .bitDepth = 3}, row_of_zeros)},
        {"ColourType5", pngtest::SimplePng({.width = 8, .colorType = 5}, row_of_zeros)},
        {"TextOf2p31", PngBuilder()
                           .Ihdr({.width = 8})
                           .Chunk("tEXt", {'k', 0, 'v'}, length_2p31)
                           .ImageData(row_of_zeros)
                           .Iend()
                           .Build()},
        {"IdatOf2p31", PngBuilder()
                           .Ihdr({.width = 8})
                           .Idat(pngtest::Compress(row_of_zeros), length_2p31)
                           .Build()},
        {"NoImageData", PngBuilder().Ihdr({.width = 8}).Iend().Build()},
        {"ImageDataNotZlib", PngBuilder().Ihdr({.width = 8}).Idat(Bytes(40, 0xA5)).Iend().Build()},
        {"PaletteMissing", pngtest::SimplePng({.width = 8, .colorType = 3}, row_of_zeros)},
        {"PaletteIndexBeyond", PngBuilder()
                                   .Ihdr({.width = 8, .colorType = 3})
                                   .Chunk("PLTE", Bytes(6, 9))
                                   .ImageData(pngtest::FilterNone(Bytes(8, 200), 8))
                                   .Iend()
                                   .Build()},
        {"LongTrnsAndPalette", PngBuilder()
                                   .Ihdr({.width = 8, .colorType = 3})
                                   .Chunk("PLTE", Bytes(3 * 300, 9))
                                   .Chunk("tRNS", Bytes(400, 1))
                                   .ImageData(row_of_zeros)
                                   .Iend()
                                   .Build()},
        {"ZlibBomb", PngBuilder().Ihdr({.width = 8}).Idat(bomb).Iend().Build()},
        {"ProfileNotZlib", PngBuilder()
                               .Ihdr({.width = 8})
                               .Chunk("iCCP", {'p', 0, 0, 1, 2, 3})
                               .ImageData(row_of_zeros)
                               .Iend()
                               .Build()},
        {"ProfileBomb", PngBuilder()
                            .Ihdr({.width = 8})
                            .Chunk("iCCP", pngtest::Concat({{'p', 0, 0}, bomb}))
                            .ImageData(row_of_zeros)
                            .Iend()
                            .Build()},
        {"ResolutionExtremes", PngBuilder()
                                   .Ihdr({.width = 8})
                                   .Chunk("pHYs", pngtest::Concat({Be32(0xFFFFFFFF), Be32(0), {1}}))
                                   .ImageData(row_of_zeros)
                                   .Iend()
                                   .Build()},
        {"TextWithoutKeyword", PngBuilder()
                                   .Ihdr({.width = 8})
                                   .Chunk("tEXt", {0, 0xFF, 0xFE})
                                   .Chunk("zTXt", {'k', 0, 0, 1, 2})
                                   .Chunk("iTXt", {'k', 0, 0, 0, 0, 0, 0xC3})
                                   .ImageData(row_of_zeros)
                                   .Iend()
                                   .Build()},
        {"ThousandsOfEmptyIdat",
         [&] {
             // Puts 5000 IDAT chunks without a byte ahead of the real data, so a reader has to
             // pass over them all before it can inflate anything. The lambda is called on the
             // spot, since a loop cannot stand in the list.
             PngBuilder png;
             png.Ihdr({.width = 8});
             for (int i = 0; i < 5000; ++i) png.Idat({});
             return png.ImageData(row_of_zeros).Iend().Build();
         }()},
    };
}

class Hostile : public testing::TestWithParam<HostileCase> {};

// Says nothing about which verdict is right. The cases that have to fail are named in
// RefusedHeadersFailBothWays.
TEST_P(Hostile, PixbufOrSentenceBothWays) {
    ExpectSound(GetParam().name, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(LoaderModule, Hostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

// Picks by name the cases that must be refused and skips the others. A case renamed in
// HostileCases has to be renamed here as well, as a name without a match is simply not tested.
TEST(LoaderModule, RefusedHeadersFailBothWays) {
    for (const HostileCase &c : HostileCases()) {
        const std::string name = c.name;
        if (name != "Empty" && name != "SignatureOnly" && name != "NotPng" &&
            name != "IhdrLengthMax" && name != "WidthZero" && name != "HeightZero" &&
            name != "WidthBeyondInt" && name != "LargestBoth" && name != "BitDepth3" &&
            name != "TallerThanAMillion" && name != "WiderThanAMillion" && name != "ColourType5")
            continue;
        SCOPED_TRACE(name);
        EXPECT_FALSE(LoadWhole(c.file).ok);
        EXPECT_FALSE(LoadIncrementally(c.file, c.file.size()).ok);
    }
}

TEST(LoaderModule, PngSuiteAndItsDamagedCopies) {
    std::vector<fs::path> files = PngsIn(Environment("PNGSUITE_DIR"));
    // An unset variable or an empty folder would leave the loop below with nothing to do and the
    // test green; the lower bounds turn that into a failure.
    ASSERT_GT(files.size(), 150u) << "PNGSUITE_DIR holds no PngSuite";
    const std::vector<fs::path> damaged = PngsIn(Environment("PNGFILTER_DAMAGED_DIR"));
    ASSERT_GT(damaged.size(), 500u) << "PNGFILTER_DAMAGED_DIR holds no damaged copies";
    files.insert(files.end(), damaged.begin(), damaged.end());
    for (const fs::path &path : files) ExpectSound(path.filename().string(), ReadFile(path));
}

// The fuzzers' findings (tests/crashers/): bytes that once hurt the module,
// the host's streams or the checker, as files a thumbnailer might meet.
TEST(LoaderModule, FuzzFindings) {
    size_t files = 0;
    // Goes through subfolders too. No error code is passed here, so a missing folder throws, which
    // GoogleTest reports as a failure of this test.
    for (const auto &entry : fs::recursive_directory_iterator(CRASHERS_DIR)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        ExpectSound(entry.path().filename().string(), ReadFile(entry.path()));
        ++files;
    }
    EXPECT_GT(files, 5u) << "no findings in " << CRASHERS_DIR;
}

TEST(LoaderModule, StreamWithoutDescriptorLoadsFromMemory) {
    for (uint8_t interlace : {0, 1}) {
        const Bytes file = SmallRgb(interlace);
        const Outcome from_file = LoadWhole(file);
        // The same bytes through a stream that has no descriptor. The load from a file is the
        // reference, so the two pictures have to agree byte for byte.
        const Outcome from_memory = LoadWhole(file, true);
        ASSERT_TRUE(from_file.ok) << from_file.error;
        ASSERT_TRUE(from_memory.ok) << from_memory.error;
        EXPECT_EQ(from_file.pixels, from_memory.pixels);
    }
}

TEST(LoaderModule, EveryCutShortFileFailsUntilItsImageDataIsWhole) {
    for (uint8_t interlace : {0, 1}) {
        const Bytes file = SmallRgb(interlace);
        // The IEND chunk's 12 bytes come last; the image data's last bytes
        // before them are the zlib stream's end, without which the last row
        // may still be whole.
        const size_t image_data_ends = file.size() - 12 - 4;
        // Runs up to and including the full size, so the last round checks that the uncut file
        // does load.
        for (size_t length = 0; length <= file.size(); ++length) {
            SCOPED_TRACE("interlace " + std::to_string(interlace) + ", cut to " +
                         std::to_string(length));
            const Bytes cut(file.begin(), file.begin() + length);
            // The incremental way can be stopped early on the full file, while the whole-file way
            // needs the shortened copy.
            const Outcome incremental = LoadIncrementally(file, length);
            const Outcome whole = LoadWhole(cut);
            EXPECT_EQ(whole.ok, incremental.ok) << whole.error << " / " << incremental.error;
            // Keeps 16 bytes away from the end of the compressed data. Closer to it the last row
            // may or may not be complete, so either verdict is accepted there, provided both ways
            // give the same one.
            if (length + 16 < image_data_ends) {
                EXPECT_FALSE(incremental.ok) << "a file cut short in its image data decoded";
                EXPECT_FALSE(incremental.error.empty());
            }
            if (length == file.size()) {
                EXPECT_TRUE(incremental.ok) << incremental.error;
            }
        }
    }
}

TEST(LoaderModule, SizeOfZeroStopsTheLoad) {
    const Bytes file = SmallRgb(0);
    // Single bytes let the loader stop as soon as the header is complete. A piece of 4096 holds
    // the entire small file, so the refusal has to take effect while the image data is already at
    // hand.
    for (size_t piece : {size_t(1), size_t(4096)}) {
        const Outcome out = LoadIncrementally(file, file.size(), {piece}, 0);
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.error.empty());
        // The load must end before a pixbuf is announced, not merely fail later.
        EXPECT_EQ(out.prepared, 0);
    }
    // Any other size is gdk-pixbuf's to scale to: the loader decodes the
    // image's own.
    const Outcome other = LoadIncrementally(file, file.size(), {}, 3);
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.width, 7);
    EXPECT_EQ(other.height, 9);
}

TEST(LoaderModule, RowsArriveAsTheBytesDo) {
    // 1024 rows of 1024 bytes, stored: the first half of the file holds the
    // first half of the rows.
    const Bytes file = StoredGrey(1024, 1024);
    Incremental load;
    GError *error = nullptr;
    gpointer context = Loader().begin_load(SizeFunc, PreparedFunc, UpdatedFunc, &load, &error);
    ASSERT_NE(context, nullptr);
    // The rows take 1024 * 1025 = 1049600 bytes and are stored uncompressed, so half the file
    // holds about 512 of them. The lower bound of 256 leaves room for rows the loader has read but
    // not yet reported.
    const size_t half = file.size() / 2;
    ASSERT_TRUE(Loader().load_increment(context, file.data(), guint(half), &error));
    const int rows_at_half = load.out.rows_updated;
    // The pixbuf must already be announced by now, not only when the load is stopped.
    EXPECT_EQ(load.out.prepared, 1);
    EXPECT_GT(rows_at_half, 256) << "the first half of the file gave too few rows";
    EXPECT_LT(rows_at_half, 1024) << "rows reported before their bytes came";
    ASSERT_TRUE(
        Loader().load_increment(context, file.data() + half, guint(file.size() - half), &error));
    EXPECT_TRUE(Loader().stop_load(context, &error)) << (error ? error->message : "");
    // The rows of both halves together: none may be missing or reported twice across the two
    // calls.
    EXPECT_EQ(load.out.rows_updated, 1024);
    EXPECT_TRUE(load.out.updates_in_order);
    if (load.pixbuf != nullptr) g_object_unref(load.pixbuf);
    if (error != nullptr) g_error_free(error);
}

TEST(LoaderModule, StopBeforeAnyByteOrHalfWayFailsWithASentence) {
    const Bytes file = StoredGrey(64, 64);
    // No byte at all, the signature alone, a cut 7 bytes into the chunk after IHDR (8 + 25 = 33
    // bytes come before it), and a cut in the middle of the rows.
    for (size_t length : {size_t(0), size_t(8), size_t(40), file.size() / 2}) {
        SCOPED_TRACE(length);
        const Outcome out = LoadIncrementally(file, length);
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.error.empty());
    }
}
