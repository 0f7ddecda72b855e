// `pngfilter check`: its lines and exit status, and its verdicts against
// Debian's pngcheck on every PngSuite file, the deliberately broken ones too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "check/png_validator.h"
#include "support/png_builder.h"
#include "test_support.h"

namespace {

using hosttest::RunTool;
using pngtest::Bytes;

Bytes GoodPng() {
    return pngtest::SimplePng({.width = 2, .height = 2, .bitDepth = 8, .colorType = 0},
                              pngtest::FilterNone(Bytes(4, 0x40), 2));
}

// A good file without its IEND chunk (12 bytes): cut short.
Bytes CutPng() {
    Bytes png = GoodPng();
    png.resize(png.size() - 12);
    return png;
}

TEST(CheckCommand, OneLinePerFileAndTheExitStatus) {
    hosttest::TempDir dir;
    std::string good = dir.Write("good.png", GoodPng());
    std::string cut = dir.Write("cut.png", CutPng());
    std::string cutOffset = std::to_string(CutPng().size());

    hosttest::CommandResult all = RunTool({"check", good, cut, dir.File("missing.png")});
    EXPECT_EQ(all.exitCode, 1) << all.err;
    EXPECT_EQ(all.out, good + ": OK\n" + cut + ": at offset " + cutOffset +
                           ": the file ends without an IEND chunk (it may be cut short)\n" +
                           dir.File("missing.png") +
                           ": cannot be read: No such file or directory\n");
    EXPECT_EQ(all.err, "");

    hosttest::CommandResult quiet = RunTool({"check", "-q", good, cut});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, cut + ": at offset " + cutOffset +
                             ": the file ends without an IEND chunk (it may be cut short)\n");

    hosttest::CommandResult valid = RunTool({"check", good, good});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out, good + ": OK\n" + good + ": OK\n");
    hosttest::CommandResult silent = RunTool({"check", "-q", good});
    EXPECT_EQ(silent.exitCode, 0);
    EXPECT_EQ(silent.out, "");

    hosttest::CommandResult none = RunTool({"check"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("check needs the PNG file to read, or several"), std::string::npos)
        << none.err;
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
    ASSERT_GT(names.size(), 150u) << "PngSuite not found in " << hosttest::PngSuiteDir();
    size_t invalid = 0;
    for (const std::string &name : names) {
        std::string path = hosttest::PngSuiteFile(name);
        hosttest::CommandResult theirs = hosttest::RunCommand({pngcheck, "-q", path});
        std::optional<std::string> ours =
            pngfilter::host::CheckPngFile(hosttest::TheModule(), path);
        bool differ = (theirs.exitCode == 0) != !ours.has_value();
        bool expected = kPngcheckDiffers.count(name) != 0;
        invalid += ours ? 1 : 0;
        EXPECT_EQ(differ, expected)
            << name << ": pngfilter says " << ours.value_or("OK") << "; pngcheck says "
            << (theirs.exitCode == 0 ? "OK" : theirs.out)
            << (expected ? " (an exception that no longer holds)" : "");
    }
    // The fourteen deliberately broken x* files.
    EXPECT_EQ(invalid, 14u);
}

}  // namespace
