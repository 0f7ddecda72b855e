// The PNG checker against small hand-built files, each wrong in one way. The
// offsets are worked out by hand: the signature takes bytes 0-7, IHDR 8-32,
// so the chunk after it starts at 33; a chunk takes 12 bytes more than its
// data; a stored zlib stream of n bytes (StoredZlib) takes 11 + n bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "check/png_validator.h"
#include "support/png_builder.h"
#include "test_support.h"

namespace {

using pngfilter::host::CheckPngStructure;
using pngfilter::host::PngProblem;
using pngtest::Be16;
using pngtest::Be32;
using pngtest::Bytes;
using pngtest::Concat;
using pngtest::Head;
using pngtest::IhdrFields;
using pngtest::PngBuilder;

// The problem CheckPngStructure reports for these bytes, read as a file.
std::optional<PngProblem> Check(const Bytes &bytes) {
    // The bytes go through a real file because the checker reads a FILE. An unnamed temporary one
    // disappears when closed, so cases leave nothing behind for one another.
    std::FILE *file = std::tmpfile();
    // An empty vector skips fwrite, since its data pointer may be null; the file then stays at
    // zero length, which is what the empty-file case needs.
    if (file == nullptr ||
        (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())) {
        // ADD_FAILURE is used because this function returns a value, which gtest's ASSERT macros
        // do not allow. The nullopt below would read as a valid file, so this recorded failure is
        // what makes the test fail.
        ADD_FAILURE() << "cannot write a temporary file";
        return std::nullopt;
    }
    // Moves back to offset 0 so that the checker sees the signature first. C also requires a
    // repositioning or a flush between writing and reading the same stream.
    std::rewind(file);
    std::optional<PngProblem> problem = CheckPngStructure(file).problem;
    std::fclose(file);
    return problem;
}

Bytes Stored(const Bytes &filtered) {
    // The 11 extra bytes are the 2-byte zlib header, one stored block's 5-byte header and the
    // 4-byte Adler-32. That sum holds for a single block, and a stored block carries at most 65535
    // bytes, so the offsets in the tables rely on small image data.
    return hosttest::StoredZlib(filtered, 65535);
}

// The fields left out of these headers (compression, filterMethod, interlace) take the defaults of
// IhdrFields, so a change of those defaults would reach nearly every fixture.
constexpr IhdrFields kGrey1x1 = {.width = 1, .height = 1, .bitDepth = 8, .colorType = 0};
constexpr IhdrFields kGrey1x2 = {.width = 1, .height = 2, .bitDepth = 8, .colorType = 0};
constexpr IhdrFields kRgb1x1 = {.width = 1, .height = 1, .bitDepth = 8, .colorType = 2};
constexpr IhdrFields kPalette1x1 = {.width = 1, .height = 1, .bitDepth = 1, .colorType = 3};
const Bytes kGreyRow = {0, 0x80};    // filter type 0, one grey sample
const Bytes kRgbRow = {0, 1, 2, 3};  // filter type 0, one RGB pixel
// Two RGB triples, 6 bytes, so a PLTE chunk made from them takes 18. The palette cases depend on
// the count of two: index 1 is the last valid one, and hIST needs 2 bytes per entry, 4 in all.
const Bytes kTwoEntries = {0, 0, 0, 255, 255, 255};

// A 1x1 grey file: IHDR, the chunks given, IDAT at 33 + their size (25
// bytes), IEND after it.
Bytes Grey(const std::vector<Bytes> &before = {}, const std::vector<Bytes> &after = {}) {
    // The chunks given come already framed and go in as they are, so a case can place a malformed
    // one between sound neighbours. The first of the chunks before IDAT starts at 33; after a
    // 16-byte gAMA the next starts at 49. With none given, IEND is at 58 and the first chunk after
    // IDAT takes that place.
    PngBuilder png;
    png.Ihdr(kGrey1x1);
    for (const Bytes &chunk : before) png.Raw(chunk);
    png.Idat(Stored(kGreyRow));
    for (const Bytes &chunk : after) png.Raw(chunk);
    return png.Iend().Build();
}

// A 1x1 palette file of two entries (PLTE at 33, 18 bytes), the chunks given
// between PLTE and IDAT (so the first of them is at 51).
Bytes Palette(const std::vector<Bytes> &afterPlte = {}) {
    PngBuilder png;
    png.Ihdr(kPalette1x1).Chunk("PLTE", kTwoEntries);
    for (const Bytes &chunk : afterPlte) png.Raw(chunk);
    // A 1-bit pixel sits in the top bit of its byte, so 0x80 selects entry 1, the second of the
    // two entries.
    return png.Idat(Stored({0, 0x80})).Iend().Build();
}

Bytes ChunkOf(const std::string &type, const Bytes &data = {}) {
    return pngtest::ChunkBytes(type, data);
}

// A literal passed here turns into a std::string first and would be cut at its first zero byte.
// Text with zero bytes inside has to go through Lit.
Bytes Text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}
// A literal's bytes, zero bytes inside it included.
template <size_t N>
Bytes Lit(const char (&text)[N]) {
    // N counts the terminating zero the compiler adds, which is dropped, while zeros written in
    // the literal stay: "Title\0x" gives 7 bytes. A digit from 0 to 7 straight after \0 would join
    // the octal escape and change the bytes, so split such a literal.
    return Bytes(text, text + N - 1);
}

// A 1x2 grey file whose IDAT (at 33) holds the given zlib stream.
Bytes Grey1x2(const Bytes &zlib) {
    // With two full rows the stream is 4 + 11 = 15 bytes and its IDAT takes 27, so a chunk
    // following such an IDAT starts at 60.
    return PngBuilder().Ihdr(kGrey1x2).Idat(zlib).Iend().Build();
}

// One fixture and the verdict expected for it. The name labels failures and is also the key under
// which the comparison with pngcheck looks up its exceptions, so renaming a case can detach it
// from its entry there.
struct Case {
    const char *name;
    Bytes file;
    // Empty as well for problems that belong to the file and not to a chunk, such as a bad
    // signature, a missing IEND or bytes after it.
    std::string chunk;  // ignored when says is empty
    // Where the blamed chunk begins, at its length field. With no chunk to blame it is the
    // position in the file: 58 for a missing IEND, 70 for bytes after it. It is ignored for valid
    // files.
    uint64_t offset;
    std::string says;  // a part of the sentence; empty: the file is valid
};

void Expect(const Case &c) {
    SCOPED_TRACE(c.name);
    std::optional<PngProblem> problem = Check(c.file);
    if (c.says.empty()) {
        // The text after << is evaluated only when the expectation fails, which is when problem
        // holds a value, so the dereference does not touch an empty optional.
        EXPECT_FALSE(problem) << problem->Text();
        return;
    }
    // A failed ASSERT returns from this function, which keeps the lines below from dereferencing
    // an empty optional. The caller's loop still goes on to the next case.
    ASSERT_TRUE(problem) << "no problem found";
    EXPECT_EQ(problem->chunk, c.chunk) << problem->Text();
    EXPECT_EQ(problem->offset, c.offset) << problem->Text();
    EXPECT_NE(problem->what.find(c.says), std::string::npos) << problem->Text();
}

std::vector<Case> ValidCases() {
    // Adam7 of 3x3: passes 1, 4, 5, 6 (two rows), 7 hold 1, 1, 2, 1+1, 3 pixels.
    Bytes adam7 = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 0, 1,
                   2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Several entries sit on a limit. Nine 1-bit pixels need two bytes, so that row is 3 with its
    // filter byte. Two 16-bit RGBA pixels take 16 bytes, so four rows with filter bytes make 68.
    // In the 1x1 interlaced file the one pixel falls in pass 1, and the six empty passes add no
    // filter bytes, leaving the same two bytes as without interlacing. Second 60 in tIME is a leap
    // second and has to pass.
    return {
        {"grey 1x1", Grey(), "", 0, ""},
        {"palette with tRNS, bKGD, hIST",
         Palette({ChunkOf("tRNS", {0}), ChunkOf("bKGD", {1}), ChunkOf("hIST", {0, 1, 0, 2})}), "",
         0, ""},
        {"interlaced 3x3 RGB",
         PngBuilder().Ihdr({3, 3, 8, 2, 0, 0, 1}).Idat(Stored(adam7)).Iend().Build(), "", 0, ""},
        {"interlaced 1x1: six empty passes",
         PngBuilder().Ihdr({1, 1, 8, 0, 0, 0, 1}).Idat(Stored(kGreyRow)).Iend().Build(), "", 0, ""},
        {"1-bit grey 9 wide: two bytes a row",
         PngBuilder().Ihdr({9, 1, 1, 0}).Idat(Stored({0, 0xAA, 0x80})).Iend().Build(), "", 0, ""},
        {"16-bit RGBA, filter types 1 to 4",
         PngBuilder()
             .Ihdr({2, 4, 16, 6})
             .ImageData(
                 Concat(
                     {{1}, Bytes(16, 7), {2}, Bytes(16, 7), {3}, Bytes(16, 7), {4}, Bytes(16, 7)}),
                 9, {1, 1, 0, 2})
             .Iend()
             .Build(),
         "", 0, ""},
        {"ancillary chunks where PNG places them",
         Grey({ChunkOf("gAMA", Be32(45455)), ChunkOf("sBIT", {8}),
               ChunkOf("pHYs", Concat({Be32(1), Be32(1), {1}})), ChunkOf("tEXt", Lit("Title\0x")),
               ChunkOf("tEXt", Lit("Title\0y")), ChunkOf("zTXt", Lit("Comment\0\0")),
               ChunkOf("iTXt", Lit("Author\0\0\0\0\0")), ChunkOf("prIv", {1, 2})},
              {ChunkOf("tIME", {0x07, 0xEA, 12, 31, 23, 59, 60}), ChunkOf("tEXt", Lit("k\0v"))}),
         "", 0, ""},
        {"eXIf after IDAT, as libpng writes it", Grey({}, {ChunkOf("eXIf", Lit("MM\0*"))}), "", 0,
         ""},
        {"empty IDAT chunk after the stream's end",
         PngBuilder().Ihdr(kGrey1x1).Idat(Stored(kGreyRow)).Idat({}).Iend().Build(), "", 0, ""},
    };
}

std::vector<Case> FramingCases() {
    // The cuts below are counted from this layout, so a change to Grey's chunks or row data moves
    // all of them.
    Bytes grey = Grey();  // IDAT at 33, IEND at 58, 70 bytes in all
    Bytes lineEndings = grey;
    lineEndings.erase(lineEndings.begin() + 4);  // \r\n became \n
    // A chunk header is 8 bytes, so cutting at 33 + 8 + 5 leaves 5 of IDAT's 13 data bytes, and at
    // 33 + 8 + 13 leaves the data whole with no CRC. A cut at 58 falls between chunks and reads as
    // a missing IEND; four bytes later it falls inside a header, before the type, so no chunk is
    // named. The length 0x80000000 is one over the limit. A type that is not four letters is
    // expected in quotes.
    return {
        {"empty file", {}, "", 0, "empty"},
        {"not a PNG file", PngBuilder(false).WrongSignature().Build(), "", 0,
         "does not start with the PNG signature"},
        {"text-mode transfer", lineEndings, "", 0, "text-mode transfer"},
        {"cut inside the signature", Head(grey, 3), "", 0, "inside the PNG signature"},
        {"IHDR's CRC", PngBuilder().Ihdr(kGrey1x1, {.length = std::nullopt, .crc = 0u}).Build(),
         "IHDR", 8, "CRC is wrong: stored 0x00000000"},
        {"IDAT's CRC",
         PngBuilder()
             .Ihdr(kGrey1x1)
             .Idat(Stored(kGreyRow), {.length = std::nullopt, .crc = 1u})
             .Iend()
             .Build(),
         "IDAT", 33, "CRC is wrong: stored 0x00000001"},
        {"chunk type with a digit", Grey({ChunkOf("gA1A")}), "\"gA1A\"", 33, "not a chunk type"},
        {"length over 2^31 - 1",
         PngBuilder().Ihdr(kGrey1x1).Raw(Concat({Be32(0x80000000u), Text("tEXt")})).Build(), "tEXt",
         33, "over PNG's limit"},
        {"cut inside IDAT's data", Head(grey, 33 + 8 + 5), "IDAT", 33,
         "declares 13 bytes of data and 5 are there"},
        {"cut before IDAT's CRC", Head(grey, 33 + 8 + 13), "IDAT", 33, "before the chunk's CRC"},
        {"cut inside a chunk header", Head(grey, 58 + 4), "", 58, "inside a chunk header"},
        {"no IEND", Head(grey, 58), "", 58, "without an IEND chunk"},
        {"bytes after IEND", Concat({grey, {1, 2, 3}}), "", 70, "3 bytes follow the IEND"},
        {"IEND with data",
         PngBuilder().Ihdr(kGrey1x1).Idat(Stored(kGreyRow)).Chunk("IEND", {0}).Build(), "IEND", 58,
         "holds 1 byte; it must hold 0 bytes"},
        {"reserved bit (third letter lower case)", Grey({ChunkOf("abcD")}), "abcD", 33, "reserves"},
    };
}

// Each file here breaks a rule about which chunks may appear, how often or in what order, while
// the chunks themselves are well formed, so that framing errors do not hide the one under test.
std::vector<Case> OrderCases() {
    Bytes rgbIdat = pngtest::ChunkBytes("IDAT", Stored(kRgbRow));  // 27 bytes
    Bytes plte = ChunkOf("PLTE", {9, 9, 9});                       // 15 bytes
    Bytes zlib = Stored(kGreyRow);
    // The chunk blamed is the one at which the rule is seen to be broken: the second of two, or
    // the one that comes too late. With PLTE 15 bytes long, a second one is at 33 + 15 = 48; after
    // the 27-byte RGB IDAT a chunk is at 60. Something absent is reported at the chunk that needed
    // it: a missing PLTE at IDAT, a missing IDAT at IEND.
    return {
        {"IHDR not first",
         PngBuilder().Chunk("gAMA", Be32(45455)).Ihdr(kGrey1x1).Idat(zlib).Iend().Build(), "gAMA",
         8, "first chunk must be IHDR"},
        {"two IHDR", Grey({pngtest::ChunkBytes("IHDR", pngtest::IhdrData(kGrey1x1))}), "IHDR", 33,
         "second IHDR"},
        {"unknown critical chunk", Grey({ChunkOf("ABCD")}), "ABCD", 33, "critical"},
        {"PLTE in a grey image", Grey({plte}), "PLTE", 33, "grey image"},
        {"palette image without PLTE",
         PngBuilder().Ihdr(kPalette1x1).Idat(Stored({0, 0})).Iend().Build(), "IDAT", 33,
         "needs a PLTE chunk"},
        {"two PLTE", PngBuilder().Ihdr(kRgb1x1).Raw(plte).Raw(plte).Raw(rgbIdat).Iend().Build(),
         "PLTE", 48, "second PLTE"},
        {"PLTE after IDAT", PngBuilder().Ihdr(kRgb1x1).Raw(rgbIdat).Raw(plte).Iend().Build(),
         "PLTE", 60, "before the image data"},
        {"IDAT chunks apart",
         PngBuilder()
             .Ihdr(kGrey1x1)
             .Idat(Head(zlib, 5))                        // 33..49
             .Chunk("tEXt", Lit("a\0b"))                 // 50..64
             .Idat(Bytes(zlib.begin() + 5, zlib.end()))  // 65
             .Iend()
             .Build(),
         "IDAT", 65, "must follow one another"},
        {"no IDAT", PngBuilder().Ihdr(kGrey1x1).Iend().Build(), "IEND", 33, "no IDAT chunk"},
        {"gAMA after PLTE",
         PngBuilder().Ihdr(kRgb1x1).Raw(plte).Chunk("gAMA", Be32(1)).Raw(rgbIdat).Iend().Build(),
         "gAMA", 48, "before PLTE"},
        {"gAMA after IDAT", Grey({}, {ChunkOf("gAMA", Be32(45455))}), "gAMA", 58,
         "before the image data"},
        {"pHYs after IDAT", Grey({}, {ChunkOf("pHYs", Bytes(9, 0))}), "pHYs", 58,
         "before the image data"},
        {"two gAMA", Grey({ChunkOf("gAMA", Be32(1)), ChunkOf("gAMA", Be32(1))}), "gAMA", 49,
         "second gAMA"},
        {"tRNS before PLTE",
         PngBuilder()
             .Ihdr(kPalette1x1)
             .Chunk("tRNS", {0})
             .Chunk("PLTE", kTwoEntries)
             .Idat(Stored({0, 0}))
             .Iend()
             .Build(),
         "tRNS", 33, "after PLTE"},
        {"hIST without PLTE",
         PngBuilder().Ihdr(kRgb1x1).Chunk("hIST", {0, 1}).Raw(rgbIdat).Iend().Build(), "hIST", 33,
         "after PLTE"},
    };
}

std::vector<Case> HeaderCases() {
    // A header with one bad value or pair of values, and the part of the sentence expected for it.
    // The fields an entry leaves out take IhdrFields' defaults, so those must be valid for the
    // entry to test what it says.
    struct HeaderCase {
        IhdrFields fields;
        const char *says;
    };
    // The size limit is 2147483647, so 0x80000000 is the smallest width over it and 0xFFFFFFFF the
    // largest. The bit depth entries use colour types that exist, so that the pair is at fault and
    // not the colour type.
    const HeaderCase cases[] = {
        {{.width = 0, .height = 1}, "at least one row and one column"},
        {{.width = 1, .height = 0}, "at least one row and one column"},
        {{.width = 0x80000000u, .height = 1}, "at most 2147483647"},
        {{.width = 1, .height = 0xFFFFFFFFu}, "at most 2147483647"},
        {{.bitDepth = 8, .colorType = 1}, "colour type 1 does not exist"},
        {{.bitDepth = 8, .colorType = 5}, "colour type 5 does not exist"},
        {{.bitDepth = 8, .colorType = 7}, "colour type 7 does not exist"},
        {{.bitDepth = 3, .colorType = 0}, "bit depth 3 is not allowed with colour type 0"},
        {{.bitDepth = 4, .colorType = 2}, "bit depth 4 is not allowed with colour type 2"},
        {{.bitDepth = 16, .colorType = 3}, "bit depth 16 is not allowed with colour type 3"},
        {{.bitDepth = 2, .colorType = 4}, "bit depth 2 is not allowed with colour type 4"},
        {{.bitDepth = 1, .colorType = 6}, "bit depth 1 is not allowed with colour type 6"},
        {{.compression = 1}, "compression method 1"},
        {{.filterMethod = 64}, "filter method 64"},
        {{.interlace = 2}, "interlace method 2"},
    };
    std::vector<Case> all;
    for (const HeaderCase &c : cases) {
        // The sentence serves as the name too, which is how the colour type 7 entry in pngcheck's
        // exceptions finds its case. The name is a pointer to a string literal, so it stays valid
        // after the local table is gone. The image data is one grey row whatever the header says,
        // so the header has to be refused at offset 8 before the data is judged against it.
        all.push_back({c.says, PngBuilder().Ihdr(c.fields).Idat(Stored(kGreyRow)).Iend().Build(),
                       "IHDR", 8, c.says});
    }
    // The declared length matches the 12 bytes present, so the framing is right and the size is
    // the fault. The file ends after this chunk, and the expected report is still the IHDR and not
    // the missing IEND.
    all.push_back({"IHDR of 12 bytes",
                   PngBuilder().Chunk("IHDR", Head(pngtest::IhdrData(kGrey1x1), 12)).Build(),
                   "IHDR", 8, "holds 12 bytes; it must hold 13 bytes"});
    return all;
}

std::vector<Case> ContentCases() {
    // 17 entries of 3 bytes, one more than the 16 colours that 4 bits can index.
    Bytes entries17(51, 0);
    // Puts the chunk straight after IHDR, at 33, in an 8-bit grey image. That image sets what the
    // contents are judged by: one sBIT byte from 1 to 8, and 2 bytes of tRNS.
    auto with = [](const Bytes &chunk) { return Grey({chunk}); };
    // Many values are the first one past a limit: sRGB intent 4, second 61, a keyword of 80
    // characters, palette entry 2 where 0 and 1 exist. An sPLT entry at depth 8 takes 6 bytes, so
    // 7 bytes after the depth cannot be whole entries. The two PLTE files end right after that
    // chunk, so the palette has to be refused when it is met, ahead of any complaint about the
    // missing IDAT.
    return {
        {"gAMA of 3 bytes", with(ChunkOf("gAMA", {0, 0, 1})), "gAMA", 33,
         "holds 3 bytes; it must hold 4"},
        {"cHRM of 31 bytes", with(ChunkOf("cHRM", Bytes(31, 0))), "cHRM", 33, "must hold 32"},
        {"sRGB intent 4", with(ChunkOf("sRGB", {4})), "sRGB", 33, "rendering intent"},
        {"pHYs unit 2", with(ChunkOf("pHYs", Concat({Be32(1), Be32(1), {2}}))), "pHYs", 33,
         "unit of pHYs is 2"},
        {"tIME month 13", with(ChunkOf("tIME", {0x07, 0xE0, 13, 1, 0, 0, 0})), "tIME", 33,
         "month 13"},
        {"tIME second 61", with(ChunkOf("tIME", {0x07, 0xE0, 1, 1, 0, 0, 61})), "tIME", 33,
         "impossible"},
        {"grey tRNS of 1 byte", with(ChunkOf("tRNS", {0})), "tRNS", 33, "must hold 2 bytes"},
        {"tRNS with an alpha channel",
         PngBuilder()
             .Ihdr({1, 1, 8, 4})
             .Chunk("tRNS", Be16(0))
             .Idat(Stored({0, 1, 2}))
             .Iend()
             .Build(),
         "tRNS", 33, "alpha channel"},
        {"tRNS longer than the palette", Palette({ChunkOf("tRNS", {0, 0, 0})}), "tRNS", 51,
         "3 alpha values for 2 palette entries"},
        {"bKGD past the palette", Palette({ChunkOf("bKGD", {2})}), "bKGD", 51,
         "entry 2 of a palette of 2"},
        {"hIST of the wrong length", Palette({ChunkOf("hIST", {0, 1})}), "hIST", 51,
         "must hold 4 bytes"},
        {"PLTE of 4 bytes", PngBuilder().Ihdr(kPalette1x1).Chunk("PLTE", {0, 0, 0, 0}).Build(),
         "PLTE", 33, "1 to 256 entries"},
        {"17 entries for 4 bits", PngBuilder().Ihdr({1, 1, 4, 3}).Chunk("PLTE", entries17).Build(),
         "PLTE", 33, "more than a 4-bit palette image can use (16)"},
        {"sBIT 0", with(ChunkOf("sBIT", {0})), "sBIT", 33, "must be 1 to 8"},
        {"sBIT 9 for 8 bits", with(ChunkOf("sBIT", {9})), "sBIT", 33, "must be 1 to 8"},
        {"sBIT of 3 bytes for grey", with(ChunkOf("sBIT", {8, 8, 8})), "sBIT", 33,
         "must hold 1 byte"},
        {"tEXt without keyword", with(ChunkOf("tEXt", Lit("\0x"))), "tEXt", 33,
         "1 to 79 characters"},
        {"tEXt keyword of 80", with(ChunkOf("tEXt", Concat({Bytes(80, 'k'), {0}}))), "tEXt", 33,
         "1 to 79 characters"},
        {"tEXt without its zero byte", with(ChunkOf("tEXt", Text("Title"))), "tEXt", 33,
         "followed by a zero byte"},
        {"keyword with a leading space", with(ChunkOf("tEXt", Lit(" a\0"))), "tEXt", 33,
         "starts or ends with a space"},
        {"keyword with two spaces", with(ChunkOf("tEXt", Lit("a  b\0"))), "tEXt", 33, "two spaces"},
        {"keyword with a control character", with(ChunkOf("tEXt", Lit("a\tb\0"))), "tEXt", 33,
         "(9)"},
        {"zTXt method 1", with(ChunkOf("zTXt", Lit("k\0\1"))), "zTXt", 33,
         "compression method of zTXt is 1"},
        {"iTXt flag 2", with(ChunkOf("iTXt", Lit("k\0\2\0\0\0"))), "iTXt", 33,
         "compression flag of iTXt is 2"},
        {"iCCP method 1", with(ChunkOf("iCCP", Lit("icc\0\1"))), "iCCP", 33,
         "compression method of iCCP is 1"},
        {"sPLT depth 4", with(ChunkOf("sPLT", Lit("p\0\4"))), "sPLT", 33,
         "sample depth of sPLT is 4"},
        {"sPLT entries cut", with(ChunkOf("sPLT", Concat({Lit("p\0\x08"), Bytes(7, 0)}))), "sPLT",
         33, "7 bytes is no multiple of 6 bytes"},
    };
}

std::vector<Case> ImageDataCases() {
    // 1x2 grey: two rows of a filter byte and a sample, 4 bytes; IDAT at 33.
    Bytes rows = {0, 1, 0, 2};
    const Bytes stored = Stored(rows);  // 15 bytes
    Bytes adler = stored;
    // The last byte of a zlib stream is the low byte of its Adler-32. The chunk is built from the
    // changed stream afterwards, so its CRC matches and only the inner checksum is wrong.
    adler.back() ^= 1;
    Bytes header = stored;
    // The low four bits of the first byte name the compression method, and zlib knows only 8. With
    // 9 there the header is invalid whatever the second byte is.
    header[0] = 0x79;
    // The interlaced 3x3 RGB layout once more: the passes take 4, 4, 7, 4 + 4 and 10 bytes, 33 in
    // all. Pass 7 therefore starts at index 23.
    Bytes rgbAdam7(33, 0);
    rgbAdam7[23] = 9;  // the filter byte of pass 7's only row
    // Stream cuts count from the 7 bytes ahead of the data: 9 bytes leave 2 of the 4 image bytes,
    // and 11 leave all 4 but no Adler-32. In the dictionary case 0x7820 is 31 * 992, so it passes
    // the header check, and its 0x20 bit asks for a dictionary. The first half of the split stream
    // is 4 bytes in a 16-byte chunk, which puts the second IDAT at 49; the stream is known to be
    // incomplete only there.
    return {
        {"filter type 5", Grey1x2(Stored({0, 1, 5, 2})), "IDAT", 33,
         "row 2 of 2 has filter type 5"},
        {"filter type 9 in pass 7",
         PngBuilder().Ihdr({3, 3, 8, 2, 0, 0, 1}).Idat(Stored(rgbAdam7)).Iend().Build(), "IDAT", 33,
         "row 1 of 1 of pass 7 has filter type 9"},
        {"a row too many", Grey1x2(Stored({0, 1, 0, 2, 0, 3})), "IDAT", 33,
         "more than the 4 bytes"},
        {"a row too few", Grey1x2(Stored({0, 1})), "IDAT", 33,
         "end early, at row 2 of 2: 2 of the 4 bytes"},
        {"a byte too few in the last row",
         PngBuilder().Ihdr({9, 1, 1, 0}).Idat(Stored({0, 0xAA})).Iend().Build(), "IDAT", 33,
         "end early"},
        {"zlib stream cut short", Grey1x2(Head(Stored(rows), 9)), "IDAT", 33,
         "incomplete: it stops after 2 of the 4 bytes"},
        {"every row but no Adler-32", Grey1x2(Head(stored, 11)), "IDAT", 33,
         "holds every row but stops before its end"},
        {"wrong Adler-32", Grey1x2(adler), "IDAT", 33, "Adler-32"},
        {"zlib header check", Grey1x2(header), "IDAT", 33, "valid zlib header"},
        {"preset dictionary", Grey1x2({0x78, 0x20, 0, 0, 0, 1, 3, 0}), "IDAT", 33,
         "preset dictionary"},
        {"bytes after the stream", Grey1x2(Concat({Stored(rows), {0, 0}})), "IDAT", 33,
         "2 bytes follow the end"},
        {"an IDAT after the stream",
         PngBuilder().Ihdr(kGrey1x2).Idat(Stored(rows)).Idat({1}).Iend().Build(), "IDAT", 60,
         "data follow the end"},
        {"cut stream over two IDATs, reported at the last",
         PngBuilder()
             .Ihdr(kGrey1x2)
             .Idat(Head(stored, 4))
             .Idat(Bytes(stored.begin() + 4, stored.begin() + 9))
             .Iend()
             .Build(),
         "IDAT", 49, "incomplete"},
    };
}

TEST(PngCheck, ValidFilesOfEveryShapePass) {
    for (const Case &c : ValidCases()) Expect(c);
}

TEST(PngCheck, SignatureAndFraming) {
    for (const Case &c : FramingCases()) Expect(c);
}

TEST(PngCheck, ChunkOrderAndCounts) {
    for (const Case &c : OrderCases()) Expect(c);
}

TEST(PngCheck, HeaderValuesPngAllows) {
    for (const Case &c : HeaderCases()) Expect(c);
}

TEST(PngCheck, ContentsOfTheChunksPngDefines) {
    for (const Case &c : ContentCases()) Expect(c);
}

TEST(PngCheck, ImageData) {
    for (const Case &c : ImageDataCases()) Expect(c);
}

// Where Debian's pngcheck (3.0.3) judges a fixture otherwise, and why the
// verdict above is PNG's.
const std::map<std::string, std::string> kPngcheckLenient = {
    {"a row too many", "pngcheck does not compare the inflated size with the image's rows"},
    {"a row too few", "pngcheck does not compare the inflated size with the image's rows"},
    {"a byte too few in the last row",
     "pngcheck does not compare the inflated size with the image's rows"},
    {"bytes after the stream", "pngcheck does not look past the end of the zlib stream"},
    {"every row but no Adler-32",
     "pngcheck stops inflating when the last row is complete and misses the checksum's absence"},
    {"an IDAT after the stream", "pngcheck does not look past the end of the zlib stream"},
    {"colour type 7 does not exist",
     "pngcheck prints 'INVALID' for colour type 7 but counts no error"},
    {"tEXt without its zero byte",
     "pngcheck takes a tEXt chunk without the zero byte after its keyword"},
};

// Holds the tables against an independent checker, so that a misreading of PNG shared by the
// fixtures and CheckPngStructure can show up. Only acceptance is compared, since the two programs
// word their messages differently.
TEST(PngCheck, PngcheckJudgesTheFixturesAlike) {
    std::string pngcheck = hosttest::FindProgram("pngcheck");
    if (pngcheck.empty()) {
        GTEST_SKIP() << "pngcheck is not installed; tools/install_deps.sh installs it";
    }
    hosttest::TempDir dir;
    // The list holds pointers to the table functions. Its type can be deduced because they share
    // one signature, so a new table function must take no arguments and return a vector of Case as
    // well.
    for (auto table :
         {ValidCases, FramingCases, OrderCases, HeaderCases, ContentCases, ImageDataCases}) {
        for (const Case &c : table()) {
            // The file name is the same for every case, so the case's name is added to the failure
            // message below.
            std::string path = dir.Write("fixture.png", c.file);
            bool accepted = hosttest::RunCommand({pngcheck, "-q", path}).exitCode == 0;
            bool lenient = kPngcheckLenient.count(c.name) != 0;
            // Acceptance is expected for valid files and for the listed exceptions, refusal for
            // the rest. An exception must really be accepted: if pngcheck starts to refuse "a row
            // too many", this fails and its entry has to go.
            EXPECT_EQ(accepted, c.says.empty() || lenient)
                << c.name << (lenient ? ": pngcheck is no longer lenient here" : "");
        }
    }
}

// Covers the entry point that takes a path: it returns the whole sentence as text, or nullopt when
// the file is good. Failures to read have no offset in front; problems in the contents do.
TEST(PngCheck, CheckPngFileReportsUnreadableFilesAndDecodes) {
    hosttest::TempDir dir;
    EXPECT_EQ(pngfilter::host::CheckPngFile(hosttest::TheModule(), dir.File("missing.png")),
              "cannot be read: No such file or directory");
    // An empty name stands for the temporary directory itself, which exists but cannot be read as
    // a file.
    EXPECT_EQ(pngfilter::host::CheckPngFile(hosttest::TheModule(), dir.File("")),
              "cannot be read: it is a directory");
    // A device is read once, into memory, as a pipe is.
    EXPECT_EQ(pngfilter::host::CheckPngFile(hosttest::TheModule(), "/dev/null"),
              "at offset 0: the file is empty");
    EXPECT_EQ(pngfilter::host::CheckPngFile(hosttest::TheModule(), dir.Write("ok.png", Grey())),
              std::nullopt);
    // The first 58 bytes stop exactly where IEND would begin, so the image data is complete and
    // the missing chunk is the only thing to report.
    EXPECT_EQ(pngfilter::host::CheckPngFile(hosttest::TheModule(),
                                            dir.Write("bad.png", Head(Grey(), 58))),
              "at offset 58: the file ends without an IEND chunk (it may be cut short)");
}

}  // namespace
