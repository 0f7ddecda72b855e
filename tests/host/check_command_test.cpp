// `pngfilter check`: its lines and exit status, and its verdicts against
// Debian's pngcheck on every PngSuite file, the deliberately broken ones too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "check/png_validator.h"
#include "support/png_builder.h"
#include "test_support.h"
#include "tool_runner.h"

namespace {

using hosttest::RunTool;
using pngtest::Bytes;

// Four grey samples of 0x40 fill the 2 by 2 image at one byte per pixel, so each row is 2 bytes
// long. CutPng and both command tests build on this image.
Bytes GoodPng() {
    return pngtest::SimplePng({.width = 2, .height = 2, .bitDepth = 8, .colorType = 0},
                              pngtest::FilterNone(Bytes(4, 0x40), 2));
}

// A good file without its IEND chunk (12 bytes): cut short.
Bytes CutPng() {
    Bytes png = GoodPng();
    // The 12 bytes are a 4-byte length, a 4-byte type and a 4-byte CRC, as IEND carries no data.
    // This holds only while IEND is the last chunk and nothing follows it.
    png.resize(png.size() - 12);
    return png;
}

TEST(CheckCommand, OneLinePerFileAndTheExitStatus) {
    hosttest::TempDir dir;
    std::string good = dir.Write("good.png", GoodPng());
    std::string cut = dir.Write("cut.png", CutPng());
    // The fault is placed where the next chunk should have begun, which is the length of the cut
    // file. Taking it from CutPng keeps the expected text right if GoodPng changes.
    std::string cutOffset = std::to_string(CutPng().size());

    // One call mixes a valid, a cut and an absent file. The lines must come in argument order, and
    // the unreadable file is reported on standard output with the others, leaving standard error
    // empty.
    hosttest::CommandResult all = RunTool({"check", good, cut, dir.File("missing.png")});
    EXPECT_EQ(all.exitCode, 1) << all.err;
    EXPECT_EQ(all.out, good + ": OK\n" + cut + ": at offset " + cutOffset +
                           ": the file ends without an IEND chunk (it may be cut short)\n" +
                           dir.File("missing.png") +
                           ": cannot be read: No such file or directory\n");
    EXPECT_EQ(all.err, "");

    // With -q the OK lines go, but the faults and the exit status of 1 stay.
    hosttest::CommandResult quiet = RunTool({"check", "-q", good, cut});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, cut + ": at offset " + cutOffset +
                             ": the file ends without an IEND chunk (it may be cut short)\n");

    // A file named twice is checked and reported twice.
    hosttest::CommandResult valid = RunTool({"check", good, good});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, good + ": OK\n" + good + ": OK\n");
    hosttest::CommandResult silent = RunTool({"check", "-q", good});
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.out, "");

    // Status 2 marks a wrong call, apart from the 1 given for a bad or unreadable file.
    hosttest::CommandResult none = RunTool({"check"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("check needs the PNG file to read, or several"), std::string::npos)
        << none.err;
}

// Standard input and pipes are checked as files are; the read-call limit of
// --rows-per-call applies as in render; a palette index beyond the PLTE is
// an error; a damaged chunk type cannot make a line read as "FILE: OK".
TEST(CheckCommand, InputsOptionsAndVerdictsAsTheOtherCommandsHaveThem) {
    using hosttest::Chunk;
    using hosttest::Ihdr;
    using hosttest::PngFile;
    hosttest::TempDir dir;
    std::string good = dir.Write("good.png", GoodPng());
    // 300 rows exceed the 256 read calls when each call takes one row, while two rows per call
    // need only 150. The same file therefore fails and passes below by the option alone.
    std::string tall = dir.Write(
        "tall.png",
        PngFile({Ihdr(1, 300, 8, 0),
                 Chunk("IDAT", hosttest::StoredZlib(hosttest::FilteredRows(300, 1), 65535)),
                 Chunk("IEND", {})}));
    // 2-bit indices 0, 1, 2, 3 (0x1B) against 2 entries; IDAT after 33 + 18.
    std::string indices = dir.Write(
        "indices.png", PngFile({Ihdr(4, 1, 2, 3), Chunk("PLTE", {0, 0, 0, 255, 255, 255}),
                                Chunk("IDAT", hosttest::Zlib({0, 0x1B})), Chunk("IEND", {})}));
    // The type holds a raw line feed after "OK", which would end the output line there if printed
    // as it is. The expected text has it escaped as \x0A.
    std::string damaged = dir.Write(
        "damaged.png", PngFile({Ihdr(1, 1, 8, 0), Chunk("OK\x0A\xE7", {1, 2, 3}),
                                Chunk("IDAT", hosttest::Zlib({0, 0})), Chunk("IEND", {})}));
    auto piped = [&](std::vector<std::string> args) {
        hosttest::ToolRun run = hosttest::Tool(std::move(args));
        run.stdinFromPipe = true;
        run.stdinBytes = GoodPng();
        return run;
    };
    // Here standard input is the file itself rather than a pipe, and the verdict must be the same.
    hosttest::ToolRun redirected = hosttest::Tool({"check", "-"});
    redirected.stdinPath = good;
    struct Case {
        hosttest::ToolRun run;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {piped({"check", "-"}), 0, "-: OK\n"},
        {piped({"check", "/dev/stdin"}), 0, "/dev/stdin: OK\n"},
        {redirected, 0, "-: OK\n"},
        {hosttest::Tool({"check", "/dev/null"}), 1, "/dev/null: at offset 0: the file is empty\n"},
        {hosttest::Tool({"check", "--rows-per-call", "1", tall}), 1,
         tall + ": IDAT chunk at offset 33: valid, but the filter module does not decode it "
                "whole: stopped after 256 read calls at row 256 of 300: the filter delivers an "
                "image in at most 256 read calls; ask for at least 2 rows per call "
                "(--rows-per-call 2)\n"},
        {hosttest::Tool({"check", "--rows-per-call", "2", tall}), 0, tall + ": OK\n"},
        {hosttest::Tool({"check", indices}), 1,
         indices + ": IDAT chunk at offset 51: row 0 holds palette index 2 at column 2, beyond "
                   "the 2 entries of the PLTE chunk (PNG makes that an error)\n"},
        {hosttest::Tool({"check", damaged}), 1,
         damaged + ": \"OK\\x0A\\xE7\" chunk at offset 33: not a chunk type: PNG's chunk "
                   "types are four letters (the file is damaged here)\n"},
    };
    for (const Case &c : cases) {
        // The last argument is the input's name, which tells most failing cases apart.
        SCOPED_TRACE(c.run.args.back());
        hosttest::ToolOutcome outcome = hosttest::RunToolWith(c.run);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
    }
}

// Files where the two verdicts differ, and why pngfilter's is the right one.
const std::map<std::string, std::string> kPngcheckDiffers = {
    {"cm7n0g04.png",
     "its tIME says 1970-01-01; pngcheck refuses the year 1970, which PNG allows (the year is "
     "any 16-bit number)"},
};

TEST(CheckCommand, AgreesWithPngcheckOnPngSuite) {
    std::string pngcheck = hosttest::FindProgram("pngcheck");
    if (pngcheck.empty()) {
        GTEST_SKIP() << "pngcheck is not installed; tools/install_deps.sh installs it";
    }
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(hosttest::PngSuiteDir())) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename());
    }
    // Without this floor an empty directory would let the loop pass with nothing compared.
    ASSERT_GT(names.size(), 150u) << "PngSuite not found in " << hosttest::PngSuiteDir();
    size_t invalid = 0;
    for (const std::string &name : names) {
        std::string path = hosttest::PngSuiteFile(name);
        hosttest::CommandResult theirs = hosttest::RunCommand({pngcheck, "-q", path});
        // An empty result means the file is valid; otherwise it holds the fault's text.
        std::optional<std::string> ours =
            pngfilter::host::CheckPngFile(hosttest::TheModule(), path);
        // Both sides are true for a valid file. For cm7n0g04.png pngcheck's side is false and ours
        // true, so they differ, as the table expects.
        bool differ = (theirs.exitCode == 0) != !ours.has_value();
        bool expected = kPngcheckDiffers.count(name) != 0;
        invalid += ours ? 1 : 0;
        // Equality works both ways: a new disagreement fails, and so does a listed file on which
        // the two now agree.
        EXPECT_EQ(differ, expected)
            << name << ": pngfilter says " << ours.value_or("OK") << "; pngcheck says "
            << (theirs.exitCode == 0 ? "OK" : theirs.out)
            << (expected ? " (an exception that no longer holds)" : "");
    }
    // The fourteen deliberately broken x* files.
    EXPECT_EQ(invalid, 14u);
}

}  // namespace
