// pngfilter info: the file's own facts next to what the filter delivers;
// JSON that stays valid whatever the file's name; images of no pixels.
#include <gtest/gtest.h>

#include <filesystem>

#include "json_text.h"
#include "tool_runner.h"

namespace hosttest {
namespace {

// Splits a value into four bytes, highest first, the byte order PNG uses for its integers. 45455
// is 0xB18F, so the gAMA chunk below gets 00 00 B1 8F.
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Concatenates the parts in the order given. A braced list such as {0, 0} among the arguments
// becomes a part of two zero bytes, which is how the cases below spell NUL separators and flag
// bytes between pieces of text.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Copies by the string's length, so an embedded NUL stays in the chunk. A caller whose literal
// holds one must pass the length too, as in std::string("Title\0a", 7); without it the string
// would end after "Title" and the chunk would have no value.
Bytes Text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// Cuts a copy down to its first n bytes to imitate data that stops early. n must not exceed the
// length, because resize would then pad with zeros instead of cutting.
Bytes Prefix(Bytes bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// Builds a pHYs chunk with 4 + 4 + 1 = 9 bytes of data. Unit 1 means pixels per metre; unit 0
// leaves x and y as a bare ratio, which the resolution cases below rely on.
Bytes Phys(uint32_t x, uint32_t y, uint8_t unit) {
    return Chunk("pHYs", Join({Be32(x), Be32(y), {unit}}));
}

// 3 x 2 RGB, 16 bits, not interlaced: rows of 1 + 18 bytes in one stored
// block (2 + 5 + 38 + 4 = 49 bytes of zlib data).
Bytes RgbImageData() {
    // The block limit of 1000 is well above the 38 bytes of row data, so the data stays in one
    // block. The chunk offsets expected below depend on the resulting 49 bytes: with IDAT at 139,
    // IEND falls at 139 + 12 + 49 = 200.
    return Chunk("IDAT", StoredZlib(FilteredRows(2, 18), 1000));
}

// Is text valid UTF-8 (RFC 3629's table of well-formed sequences)?
bool ValidUtf8(const std::string &text) {
    // Each pass accepts one whole sequence and steps over it, so i stands on a lead byte at the
    // top of the loop. An empty text runs no pass and counts as valid.
    for (size_t i = 0; i < text.size();) {
        // Reads past the end give 0, which lies in none of the continuation ranges. A sequence cut
        // off by the end of the text therefore fails its range check, with no separate length test
        // needed.
        auto b = [&](size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
        };
        unsigned char c = b(i);
        auto in = [](unsigned char v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
        if (c < 0x80) {
            // Bytes 0x80 to 0xC1 match neither this branch nor those below and end in the return
            // of false: a continuation byte cannot lead, and C0 and C1 could only begin overlong
            // forms.
            i += 1;
        } else if (in(c, 0xC2, 0xDF) && in(b(i + 1), 0x80, 0xBF)) {
            i += 2;
        } else if (((c == 0xE0 && in(b(i + 1), 0xA0, 0xBF)) ||
                    (in(c, 0xE1, 0xEC) && in(b(i + 1), 0x80, 0xBF)) ||
                    (c == 0xED && in(b(i + 1), 0x80, 0x9F)) ||
                    (in(c, 0xEE, 0xEF) && in(b(i + 1), 0x80, 0xBF))) &&
                   in(b(i + 2), 0x80, 0xBF)) {
            // The second byte's range is narrower after two of the leads: E0 needs at least A0,
            // which rules out overlong forms, and ED allows at most 9F, which rules out
            // surrogates. ED A0 80 fails here because A0 is above 9F.
            i += 3;
        } else if (((c == 0xF0 && in(b(i + 1), 0x90, 0xBF)) ||
                    (in(c, 0xF1, 0xF3) && in(b(i + 1), 0x80, 0xBF)) ||
                    (c == 0xF4 && in(b(i + 1), 0x80, 0x8F))) &&
                   in(b(i + 2), 0x80, 0xBF) && in(b(i + 3), 0x80, 0xBF)) {
            // The same narrowing applies to four bytes: F0 needs at least 90, against overlong
            // forms, and F4 allows at most 8F, which keeps the code point at or below U+10FFFF.
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

TEST(CliInfo, TellsTheFilesOwnFactsAndItsChunks) {
    TempDir dir;
    // The tRNS samples are 0x1234, 0x5678 and 0x9ABC, printed as 4660, 22136 and 39612. The
    // filter's colour takes the low byte of each, red lowest: 34, 78 and BC give 0xBC7834. The
    // resolution follows from 2835 x 0.0254 = 72.009, shown as 72. Two tEXt chunks with the same
    // keyword check that repeats are counted and that both values are listed.
    std::string file =
        dir.Write("facts.png",
                  PngFile({Ihdr(3, 2, 16, 2), Chunk("gAMA", Be32(45455)), Chunk("sRGB", {0}),
                           Phys(2835, 2835, 1), Chunk("tRNS", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}),
                           Chunk("tEXt", Text(std::string("Title\0a", 7))),
                           Chunk("tEXt", Text(std::string("Title\0b", 7))), RgbImageData(),
                           Chunk("IEND", {})}));
    ToolOutcome text = RunToolWith(Tool({"info", "--chunks", file}));
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // Offsets: the 8-byte signature, then 12 bytes around each chunk's data.
    EXPECT_EQ(text.out,
              file +
                  "\n"
                  "  size:           3 x 2 pixels\n"
                  "  pixel kind:     RGB (kind 16)\n"
                  "  bits per pixel: 24\n"
                  "  resolution:     72 x 72 dpi, from pHYs, 2835 x 2835 pixels per metre\n"
                  "  transparency:   transparent colour red 4660, green 22136, blue 39612 "
                  "(16-bit samples in tRNS; the filter reports transColor 0xBC7834, flags 0x8)\n"
                  "  palette:        none\n"
                  "  stored:         16-bit RGB (colour type 2), not interlaced\n"
                  "  gamma:          0.45455 (gAMA 45455), sRGB chunk with rendering intent 0\n"
                  "  ancillary:      gAMA, sRGB, pHYs, tRNS, tEXt (2)\n"
                  "  text:           Title (tEXt): a\n"
                  "                  Title (tEXt): b\n"
                  "  chunks:\n"
                  "    IHDR at          8, 13 bytes\n"
                  "    gAMA at         33, 4 bytes\n"
                  "    sRGB at         49, 1 bytes\n"
                  "    pHYs at         62, 9 bytes\n"
                  "    tRNS at         83, 6 bytes\n"
                  "    tEXt at        101, 7 bytes\n"
                  "    tEXt at        120, 7 bytes\n"
                  "    IDAT at        139, 49 bytes\n"
                  "    IEND at        200, 0 bytes\n");
    ToolOutcome json = RunToolWith(Tool({"info", "--json", "--chunks", file}));
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // 12351540 is 0xBC7834 in decimal, the same colour the text output gives in hex. The 16-bit
    // samples stand next to it because the low bytes alone could not give them back.
    const std::string tail =
        "\"resolution_source\": \"pHYs\", \"flags\": 8, \"alpha\": null, \"transparent_color\": "
        "12351540, \"transparent_samples\": [4660, 22136, 39612], ";
    EXPECT_NE(json.out.find(tail), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(
                  "\"stored\": {\"bit_depth\": 16, \"colour_type\": 2, \"interlace\": 0, "
                  "\"gamma\": 45455, \"srgb_intent\": 0, \"ancillary\": {\"gAMA\": 1, \"sRGB\": "
                  "1, \"pHYs\": 1, \"tRNS\": 1, \"tEXt\": 2}, "),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"chunks\": [{\"type\": \"IHDR\", \"offset\": 8, \"length\": 13}, "
                            "{\"type\": \"gAMA\", \"offset\": 33, "),
              std::string::npos)
        << json.out;
    // The closing brackets and the newline belong to the match, so the chunk list must be the last
    // member of the object and the object must end its line.
    EXPECT_NE(json.out.find("{\"type\": \"IEND\", \"offset\": 200, \"length\": 0}]}\n"),
              std::string::npos);
}

TEST(CliInfo, SaysWhereTheResolutionAndTransparencyComeFrom) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes png;
        std::string line;  // the line that tells it
    };
    // The late.png case puts 11811 pixels per metre, about 300 dpi, after the image data; the 72 x
    // 72 expected shows that the chunk was not used. In unit0.png the 3:2 ratio must not be
    // presented as a resolution, although the filter passes the numbers on as dpi. The grey tRNS
    // sample takes two bytes even for an 8-bit image, so {0, 7} is the value 7.
    const Case cases[] = {
        {"unit0.png",
         PngFile({Ihdr(3, 2, 16, 2), Phys(3, 2, 0), RgbImageData(), Chunk("IEND", {})}),
         "  resolution:     none, only an aspect ratio of 3:2 (pHYs with no unit; the filter "
         "reports 3 x 2 dpi)\n"},
        {"late.png",
         PngFile({Ihdr(3, 2, 16, 2), RgbImageData(), Phys(11811, 11811, 1), Chunk("IEND", {})}),
         "  resolution:     72 x 72 dpi, the default: no pHYs chunk before the image data\n"},
        {"grey.png",
         PngFile({Ihdr(4, 2, 8, 0), Chunk("tRNS", {0, 7}),
                  Chunk("IDAT", StoredZlib(FilteredRows(2, 4), 100)), Chunk("IEND", {})}),
         "  transparency:   transparent grey 7 (8-bit sample in tRNS; the filter reports "
         "transColor 0x7, flags 0x8)\n"},
        {"interlaced.png", ReadFileBytes(PngSuiteFile("basi0g16.png")),
         "  stored:         16-bit grey (colour type 0), interlaced (Adam7)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolOutcome outcome = RunToolWith(Tool({"info", dir.Write(c.name, c.png)}));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.line), std::string::npos) << outcome.out;
    }
}

// What the file stores beyond the image's kind, in words and in JSON;
// the expected values worked out by hand from the chunks' bytes.
TEST(CliInfo, TellsTheStoredChunksAndTheirValues) {
    TempDir dir;
    auto be16 = [](uint16_t v) {
        return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    // Eight values in the order white, red, green, blue, x before y, stored as 100000 times the
    // coordinate: 31270 is printed as 0.31270.
    const Bytes chrm = Join({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000),
                             Be32(60000), Be32(15000), Be32(6000)});
    struct Case {
        std::string name;
        Bytes chunk;       // before the image data of a 3 x 2 16-bit RGB image
        std::string line;  // in the text output
        std::string json;  // in the JSON output
    };
    const Case cases[] = {
        {"text.png", Chunk("tEXt", Join({Text("Caf\xe9"), {0}, Text("line one\nline\ttwo")})),
         "  text:           Caf\xc3\xa9 (tEXt): line one\n                    line\\x09two\n",
         "\"text\": [{\"keyword\": \"Caf\xc3\xa9\", \"chunk\": \"tEXt\", \"compressed\": false, "
         "\"language\": \"\", \"translated_keyword\": \"\", \"value\": \"line "
         "one\\u000aline\\u0009two\", "
         "\"value_cut\": false}]"},
        {"ztxt.png", Chunk("zTXt", Join({Text("Comment"), {0, 0}, Zlib(Text("packed words"))})),
         "  text:           Comment (zTXt, compressed): packed words\n",
         "\"value\": \"packed words\", \"value_cut\": false}]"},
        {"itxt.png",
         Chunk("iTXt", Join({Text("Title"),
                             {0, 1, 0},
                             Text("de"),
                             {0},
                             Text("Titel"),
                             {0},
                             Zlib(Text("Gr\xc3\xbc\xc3\x9f"
                                       "e"))})),
         "  text:           Title (iTXt, compressed, language de, \"Titel\"): Gr\xc3\xbc\xc3\x9f"
         "e\n",
         "\"language\": \"de\", \"translated_keyword\": \"Titel\", \"value\": \"Gr\xc3\xbc\xc3\x9f"
         "e\""},
        {"damaged.png", Chunk("zTXt", Join({Text("Comment"), {0, 0}, {0x78, 0x9C, 0xFF, 0xFF}})),
         "  text:           Comment (zTXt, compressed): (no value: it is damaged or cut short)\n",
         "\"value\": \"\", \"value_cut\": true}]"},
        // Stored blocks: 2 bytes of zlib header and 5 of block header before "abcd".
        {"cut.png",
         Chunk("zTXt",
               Join({Text("Comment"), {0, 0}, Prefix(StoredZlib(Text("abcdefgh"), 100), 11)})),
         "  text:           Comment (zTXt, compressed): abcd [cut here: the value is damaged or "
         "cut short]\n",
         "\"value\": \"abcd\", \"value_cut\": true}]"},
        {"method.png", Chunk("zTXt", Join({Text("Comment"), {0, 1}, Zlib(Text("words"))})),
         "  text:           Comment (zTXt, compressed): (no value: compressed with a method PNG "
         "does not define)\n",
         "\"value\": \"\", \"value_cut\": true}]"},
        // Beyond the 1 MiB a value keeps: 4096 bytes shown, the rest of the MiB in JSON.
        {"bomb.png", Chunk("zTXt", Join({Text("Comment"), {0, 0}, Zlib(Bytes(2u << 20, 'a'))})),
         "  text:           Comment (zTXt, compressed): " + std::string(4096, 'a') + " [... " +
             std::to_string((1u << 20) - 4096) +
             " more bytes; --json gives the whole value] [cut here: longer than the facts keep, 1 "
             "MiB a value and 16 MiB a file]\n",
         "\"value\": \"" + std::string(1u << 20, 'a') + "\", \"value_cut\": true}]"},
        {"time.png", Chunk("tIME", Join({be16(2026), {12, 31, 23, 59, 7}})),
         "  modified:       2026-12-31 23:59:07 UTC (tIME)\n",
         "\"time\": \"2026-12-31T23:59:07Z\""},
        {"chrm.png", Chunk("cHRM", chrm),
         "  chromaticities: white 0.31270 0.32900, red 0.64000 0.33000, green 0.30000 0.60000, "
         "blue 0.15000 0.06000 (cHRM)\n",
         "\"chromaticities\": [31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000]"},
        {"iccp.png", Chunk("iCCP", Join({Text("Display \xb5"), {0, 0}, Zlib(Bytes(132, 0))})),
         "  ICC profile:    \"Display \xc2\xb5\" (iCCP)\n", "\"iccp_name\": \"Display \xc2\xb5\""},
        {"sbit.png", Chunk("sBIT", {10, 11, 12}),
         "  precision:      red 10, green 11, blue 12 bits (sBIT)\n",
         "\"significant_bits\": [10, 11, 12]"},
        {"bkgd.png", Chunk("bKGD", Join({be16(65535), be16(0), be16(4660)})),
         "  background:     red 65535, green 0, blue 4660 (bKGD)\n",
         "\"background\": [65535, 0, 4660]"},
        {"phys.png", Phys(1, 2, 0),
         "  resolution:     none, only an aspect ratio of 1:2 (pHYs with no unit; the filter "
         "reports 1 x 2 dpi)\n",
         "\"physical\": {\"x\": 1, \"y\": 2, \"unit\": 0}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chunk goes between IHDR and IDAT, where the chunks that describe the image must
        // stand to count for it.
        const std::string file = dir.Write(
            c.name, PngFile({Ihdr(3, 2, 16, 2), c.chunk, RgbImageData(), Chunk("IEND", {})}));
        ToolOutcome text = RunToolWith(Tool({"info", file}));
        // Damaged, cut or oversized text still gives exit code 0: the trouble is told beside the
        // value, and the image's own facts are not held back by it.
        EXPECT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
        ToolOutcome json = RunToolWith(Tool({"info", "--json", file}));
        EXPECT_EQ(json.exitCode, 0) << json.err;
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
        // This matters most for the Latin-1 names: a byte such as E9 or B5 copied through
        // unconverted would make the whole JSON line invalid.
        EXPECT_TRUE(ValidUtf8(json.out));
    }
}

// Twenty values of 1 MiB: the first sixteen fill the file's 16 MiB.
TEST(CliInfo, TextValuesBeyondTheFilesLimitAreNamed) {
    TempDir dir;
    // A value of exactly 1 MiB just fits the limit for a single value, so here it is the limit for
    // the file that decides. The run of equal bytes compresses well and keeps the file small.
    const Bytes big = Chunk("zTXt", Join({Text("k"), {0, 0}, Zlib(Bytes(1u << 20, 'a'))}));
    std::vector<Bytes> chunks = {Ihdr(3, 2, 16, 2)};
    for (int i = 0; i < 20; ++i) chunks.push_back(big);
    chunks.insert(chunks.end(), {RgbImageData(), Chunk("IEND", {})});
    ToolOutcome outcome = RunToolWith(Tool({"info", dir.Write("many.png", PngFile(chunks))}));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::string empty =
        "k (zTXt, compressed): (no value kept: the file's text values passed the 16 MiB the "
        "facts keep)\n";
    size_t count = 0;
    // Continuing after the match just found counts each notice once and makes the loop end when no
    // further one is found.
    for (size_t at = 0; (at = outcome.out.find(empty, at)) != std::string::npos;
         at += empty.size()) {
        ++count;
    }
    // Sixteen values of 1 MiB reach the 16 MiB exactly and are still kept; the seventeenth to the
    // twentieth are named without a value, 20 - 16 = 4.
    EXPECT_EQ(count, 4u);
}

// A file whose image is whole but whose chunks stop early: the list says
// why it ends, in words and in JSON.
TEST(CliInfo, ChunkListSaysWhyItEnds) {
    TempDir dir;
    // With IEND left out, IDAT is the last chunk and stands at 8 + 12 + 13 = 33.
    const std::string file = dir.Write("noend.png", PngFile({Ihdr(3, 2, 16, 2), RgbImageData()}));
    const std::string why = "the file ends without an IEND chunk (it may be cut short)";
    ToolOutcome text = RunToolWith(Tool({"info", "--chunks", file}));
    // A missing IEND does not make info fail, since the image data is complete; the reason appears
    // in the chunk list instead.
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("    IDAT at         33, 49 bytes\n    (the list ends: " + why + ")\n"),
              std::string::npos)
        << text.out;
    ToolOutcome json = RunToolWith(Tool({"info", "--json", "--chunks", file}));
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // The reason goes into chunks_end while chunks_cut stays false, so a reader of the JSON has to
    // look at both to know whether the list is whole.
    EXPECT_NE(json.out.find("\"chunks_cut\": false, \"chunks_end\": \"" + why + "\", "),
              std::string::npos)
        << json.out;
}

// --json gives one object a line for every operand, in their order, those
// that fail before any file is opened too.
TEST(CliInfo, JsonHasAnObjectForEveryOperand) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("dir.png"));
    const std::string good = dir.Write("a.png", ReadFileBytes(PngSuiteFile("basn0g08.png")));
    const std::string text = dir.Write("b.png", Text("not a picture"));
    struct Case {
        std::string operand;
        std::string start;  // of its line
    };
    // Good and failing operands alternate, so a run that printed its failures first or last would
    // break the order. Where the expected start stops at "error": the wording of the message is
    // left open.
    const Case cases[] = {
        {dir.File("dir.png"), "{\"file\": \"" + dir.File("dir.png") + "\", \"error\": \"" +
                                  dir.File("dir.png") +
                                  ": is a directory, not a PNG file; give -r "
                                  "to read the PNG files in it\"}"},
        {good, "{\"file\": \"" + good + "\", \"width\": 32, "},
        {dir.File("missing.png"), "{\"file\": \"" + dir.File("missing.png") + "\", \"error\": "},
        {text, "{\"file\": \"" + text + "\", \"error\": "},
    };
    // Two jobs let files finish out of turn, which puts the order of the lines to the test.
    std::vector<std::string> args = {"info", "--json", "-j", "2"};
    for (const Case &c : cases) args.push_back(c.operand);
    ToolOutcome outcome = RunToolWith(Tool(args));
    EXPECT_EQ(outcome.exitCode, 1);
    std::vector<std::string> lines;
    // Takes the text up to each newline as one line. Anything after the last newline is not
    // collected, so an object without its line end shows up as a missing line in the count below.
    for (size_t at = 0, end; (end = outcome.out.find('\n', at)) != std::string::npos;
         at = end + 1) {
        lines.push_back(outcome.out.substr(at, end - at));
    }
    // Stops the test on a wrong count, because the loop below uses the line's index to read cases.
    ASSERT_EQ(lines.size(), std::size(cases)) << outcome.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // test for a prefix.
        EXPECT_EQ(lines[i].rfind(cases[i].start, 0), 0u) << lines[i];
    }
}

TEST(CliInfo, JsonStaysValidWhateverTheFilesName) {
    TempDir dir;
    Bytes png = ReadFileBytes(PngSuiteFile("basn0g08.png"));
    struct Case {
        std::string name;
        std::string json;  // the name as a JSON string, worked out by hand
    };
    const Case cases[] = {
        {"caf\xe9.png", "caf\\ufffd.png"},                    // Latin-1
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},               // UTF-8, kept
        {"x\xc0\xaf.png", "x\\ufffd\\ufffd.png"},             // overlong '/'
        {"s\xed\xa0\x80.png", "s\\ufffd\\ufffd\\ufffd.png"},  // a surrogate
        {"q\"\\\x01.png", "q\\\"\\\\\\u0001.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        std::string path = dir.Write(c.name, png);
        ToolOutcome outcome = RunToolWith(Tool({"info", "--json", path}));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_TRUE(ValidUtf8(outcome.out));
        // The directory part is expected unchanged, so the temporary directory's own path must
        // hold nothing that JSON would escape.
        EXPECT_EQ(outcome.out.rfind("{\"file\": \"" + dir.File("") + c.json + "\", ", 0), 0u)
            << outcome.out;
        // Calls the quoting function directly as well, so a failure here and not above, or the
        // reverse, tells whether the function or its use in the tool is wrong.
        EXPECT_EQ(pngfilter::cli::JsonString(c.name), "\"" + c.json + "\"");
    }
    // Failures are JSON too, one object a line, in the order of the operands.
    std::string missing = dir.File("missing\xff.png");
    ToolOutcome mixed = RunToolWith(Tool({"info", "--json", missing, dir.File("caf\xc3\xa9.png")}));
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_TRUE(ValidUtf8(mixed.out));
    // Keeps the newline in the first line. If the output had none, npos + 1 wraps to 0 and the
    // line comes out empty, which fails the comparison below.
    std::string first = mixed.out.substr(0, mixed.out.find('\n') + 1);
    EXPECT_EQ(first, "{\"file\": \"" + dir.File("missing\\ufffd.png") + "\", \"error\": \"" +
                         dir.File("missing\\ufffd.png") +
                         ": cannot open the file: No such file or directory\"}\n");
    // Found exactly at first.size(), the second object begins right after the first line, with
    // nothing printed between them.
    EXPECT_EQ(mixed.out.find("{\"file\": \"" + dir.File("caf\xc3\xa9.png") + "\", \"width\": 32"),
              first.size());
}

TEST(CliInfo, AnImageOfNoPixelsIsCalledDamaged) {
    TempDir dir;
    // The entries after the subcommand in command mean two things: for render, the name of the
    // output file; for the others, options to put before the input.
    struct Case {
        uint32_t width, height;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {0, 5, {"info"}},
        {5, 0, {"info", "--json"}},
        {0, 5, {"render", "o.pam"}},
        {5, 0, {"render", "o.png"}},
        {0, 0, {"render", "o.ppm"}},
        {0, 5, {"dump"}},
    };
    for (const Case &c : cases) {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        SCOPED_TRACE(c.command[0] + " " + name);
        // The IDAT chunk holds a valid zlib stream of no bytes, so the size in IHDR is what is
        // wrong with the file and what the message must name.
        std::string in = dir.Write(name, PngFile({Ihdr(c.width, c.height, 8, 0),
                                                  Chunk("IDAT", Zlib({})), Chunk("IEND", {})}));
        std::vector<std::string> args = {c.command[0]};
        if (c.command[0] == "render") {
            // The output name is placed below the temporary directory, since a bare o.pam would be
            // written to wherever the test runs.
            args.insert(args.end(), {in, dir.File(c.command[1])});
        } else {
            args.insert(args.end(), c.command.begin() + 1, c.command.end());
            args.push_back(in);
        }
        ToolOutcome outcome = RunToolWith(Tool(args));
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, "pngfilter: " + in +
                                   ": damaged PNG file: its IHDR chunk gives a "
                                   "size of " +
                                   std::to_string(c.width) + " x " + std::to_string(c.height) +
                                   " pixels; PNG requires a width and a height of at least 1, "
                                   "so there is no image to show\n");
    }
    // A refused render must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.pam")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.png")));
}

// A forged IHDR length must not be taken as the size of a read: the walk
// once sized a buffer of 2 GiB from it before finding the file short.
TEST(CliInfo, ForgedHeaderLengthIsNotRead) {
    TempDir dir;
    Bytes png = PngFile({Ihdr(4, 4, 8, 0), Chunk("IEND", {})});
    // The length follows the 8-byte signature, highest byte first. Bytes 8 to 10 are overwritten
    // and byte 11 keeps its 0x0D, which gives 0x7FFFFF0D = 2147483405, the number expected in the
    // message.
    png[8] = 0x7F;  // the IHDR length, 13, becomes 0x7FFFFF0D
    png[9] = 0xFF;
    png[10] = 0xFF;
    std::string in = dir.Write("forged.png", png);
    ToolRun run = Tool({"info", in});
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Within 1 GiB of address space a 2 GiB buffer fails where it would
    // otherwise pass unseen (the sanitizers' shadow memory needs more).
    run.args = {"-c", "ulimit -v 1048576 && exec \"$0\" info \"$1\"", run.program, in};
    // Has to come after the arguments are built, as they take the tool's path from run.program.
    run.program = "/bin/sh";
#endif
    ToolOutcome outcome = RunToolWith(run);
    // Exit code 1 with the message below is an ordinary report of a damaged file; a failed
    // allocation under the memory limit would not produce that text.
    EXPECT_EQ(outcome.exitCode, 1);
    // 45 bytes: 16 of signature and chunk header, then 29.
    EXPECT_EQ(outcome.err, "pngfilter: " + in +
                               ": damaged PNG file: IHDR chunk at offset 8: the file ends inside "
                               "the chunk: it declares 2147483405 bytes of data and 29 are there "
                               "(it is cut short)\n");
}

}  // namespace
}  // namespace hosttest
