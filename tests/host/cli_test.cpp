// The pngfilter command and the minimal C host, run as programs.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "tool_runner.h"

namespace hosttest {
namespace {

// A 99 x 20 grey image cut inside its image data after 5 whole rows.
Bytes TruncatedPng() {
    // Each filtered row is 1 filter byte and 99 grey samples, so 20 rows make 2000 bytes. Stored
    // blocks of up to 1000 bytes keep the rows uncompressed, which is what lets a byte offset in
    // the file be turned into a row number.
    Bytes whole =
        PngFile({Ihdr(99, 20, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(20, 99), 1000)),
                 Chunk("IEND", {})});
    // 48 bytes come before the first row: 8 of signature, 25 of IHDR, 8 of IDAT header, 2 of zlib
    // header and 5 of block header. After them stand 5 rows of 100 bytes and 40 bytes of the
    // sixth. The cut falls inside the first stored block, which holds 10 rows, so no second block
    // header shifts the count.
    return Bytes(whole.begin(), whole.begin() + 48 + 5 * 100 + 40);
}

// Runs the tool on inputs that are missing, not PNG, empty, malformed or cut short, and compares
// its whole error output, path included. Status 1 stands for a file or module that fails, as
// against status 2 for a wrong command line in the next test but one step down.
TEST(Cli, FilesThatCannotBeDecodedExitWithStatus1AndSayWhy) {
    TempDir dir;
    std::string text = dir.Write("notes.png", Bytes(64, 'n'));
    std::string cut = dir.Write("cut.png", TruncatedPng());
    std::string missing = dir.File("missing.png");
    std::string empty = dir.Write("empty.png", {});
    // A bKGD chunk whose length says 1001 where its 2 bytes of grey stand:
    // the filter passes over the image data and finds none.
    Bytes background = Chunk("bKGD", {0, 0});
    // A chunk starts with its length as four big-endian bytes, so setting the last two to 0x03 and
    // 0xE9 gives 3 * 256 + 233 = 1001. The two data bytes stay as they are, so the declared chunk
    // runs past the end of the file.
    background[2] = 0x03;
    background[3] = 0xE9;
    std::string longChunk = dir.Write(
        "long.png",
        PngFile({Ihdr(4, 4, 8, 0), background, Chunk("IDAT", StoredZlib(FilteredRows(4, 4), 1000)),
                 Chunk("IEND", {})}));
    // 33 bytes of signature and IHDR, 8 of bKGD's header, then 2 + 4, the
    // IDAT chunk's 12 + 31 (2 + 5 + 20 + 4) and IEND's 12.
    const std::string longChunkErr =
        "pngfilter: " + longChunk +
        ": damaged PNG file: bKGD chunk at offset 33: the file ends inside the chunk: it "
        "declares 1001 bytes of data and 61 are there (it is cut short)\n";
    // Here err is the complete standard error, final newline included, so an extra warning would
    // fail the case as surely as a wrong word.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The same fault is put to more than one command where the wording must not depend on which
    // one reads the file. The last case pairs a missing module with a file that is not a PNG: the
    // expected message names the module, so a module that cannot be loaded must be reported in
    // preference to the bad input.
    const Case cases[] = {
        {{"info", missing},
         "pngfilter: " + missing + ": cannot open the file: No such file or directory\n"},
        {{"render", missing, dir.File("o.png")},
         "pngfilter: " + missing + ": cannot open the file: No such file or directory\n"},
        {{"info", text},
         "pngfilter: " + text + ": not a PNG file: it does not start with the PNG signature\n"},
        {{"render", text, dir.File("o.png")},
         "pngfilter: " + text + ": not a PNG file: it does not start with the PNG signature\n"},
        {{"info", empty}, "pngfilter: " + empty + ": not a PNG image: the file is empty\n"},
        {{"dump", empty}, "pngfilter: " + empty + ": not a PNG image: the file is empty\n"},
        {{"render", longChunk, dir.File("o.png")}, longChunkErr},
        {{"dump", longChunk}, longChunkErr},
        {{"dump", cut},
         "pngfilter: " + cut +
             ": image data ends at row 5 of 20: the compressed image data "
             "stops before the image is complete (the file may be "
             "truncated)\n"},
        {{"render", cut, dir.File("cut-out.png")},
         "pngfilter: " + cut +
             ": image data ends at row 5 of 20: the compressed image data "
             "stops before the image is complete (the file may be "
             "truncated)\n"},
        {{"info", text, "--module", dir.File("none.so")},
         "pngfilter: " + dir.File("none.so") +
             ": cannot load the filter module: the file does not exist; build it (cmake "
             "--build build) or name it with --module PATH or PNGFILTER_MODULE\n"},
    };
    for (const Case &c : cases) {
        // Reads the first two arguments, so a case added to this table needs at least a command
        // and one operand.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CommandResult run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err);
    }
    // The cut image has 5 good rows before the data ends, so this is the case where a render could
    // leave a partly written picture behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("cut-out.png")));
    // Counting the directory entries also catches a leftover under a name the test does not know,
    // such as a temporary file. A default-constructed directory_iterator is the end of the range,
    // and missing.png adds nothing to the count because it was never written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                            std::filesystem::directory_iterator()),
              4);  // notes, cut, empty and long: no output, not even a partial one
}

// A command line the tool cannot accept must give status 2, say why on the first line of standard
// error and print nothing to standard output, so that a script reading the output never takes an
// error for data.
TEST(Cli, UsageErrorsExitWithStatus2) {
    // A readable PNG, so that in the cases that name it the arguments are the one thing wrong.
    std::string png = PngSuiteFile("basn0g08.png");
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    };
    // The table covers missing and surplus operands, options given to the wrong command, and
    // values that are absent, malformed or out of range. Zero rows per call is a number outside
    // the range while 'x' is no number, and the two get different messages. The pair also covers
    // both spellings of an option's value, as a separate argument and after an equals sign.
    const Case cases[] = {
        {{}, "pngfilter: no command given; use info, check, render or dump"},
        {{"show", png}, "pngfilter: unknown command 'show'; use info, check, render or dump"},
        {{"info"}, "pngfilter: info needs the PNG file to read, or several"},
        {{"render", "-o", "dir"},
         "pngfilter: render -o DIR needs the PNG file to read, or several"},
        {{"render", png, "a.png", "b.png"},
         "pngfilter: render of several files needs a directory to write them into: render -o "
         "DIR FILE..."},
        {{"render", "-o", "dir", "-"},
         "pngfilter: render -o DIR writes files named after their inputs; standard input ('-') "
         "has no name: render - OUT instead"},
        {{"info", "-", "-"}, "pngfilter: standard input ('-') can be read only once"},
        {{"info", png, "-j", "0"},
         "pngfilter: -j needs a number of jobs from 1 to 4294967295, not '0'"},
        {{"info", png, "-o", "d"}, "pngfilter: -o belongs to the render command"},
        {{"info", png, "--force"}, "pngfilter: --force belongs to the render command"},
        {{"dump", png, "--chunks"}, "pngfilter: --chunks belongs to the info command"},
        {{"render", png},
         "pngfilter: render needs two operands, the PNG file and the output file, not 1"},
        {{"render", png, "-"},
         "pngfilter: render to standard output ('-') needs --format png, pam, ppm or pgm"},
        {{"render", png, "out.bmp"},
         "pngfilter: cannot tell the output format from 'out.bmp'; end it in .png, .pam, .ppm "
         "or .pgm, or give --format"},
        {{"info", png, "--rows-per-call", "0"},
         "pngfilter: --rows-per-call needs a number of rows from 1 to 4294967295, not '0'"},
        {{"info", png, "--rows-per-call=x"},
         "pngfilter: --rows-per-call needs a whole number of rows, not 'x'"},
        {{"info", png, "--trace"}, "pngfilter: --trace belongs to the dump command"},
        {{"dump", png, "--json"}, "pngfilter: --json belongs to the info command"},
        {{"render", png, "o", "--format", "gif"},
         "pngfilter: --format must be png, pam, ppm or pgm, not 'gif'"},
        {{"info", png, "--module"}, "pngfilter: --module needs a value"},
        {{"info", png, "-x"}, "pngfilter: unknown option '-x'"},
    };
    for (const Case &c : cases) {
        CommandResult run = RunTool(c.args);
        // The expected line labels a failure here because the first case has no arguments to build
        // a label from.
        EXPECT_EQ(run.exitCode, 2) << c.firstLine;
        // Text after the first line is left unchecked. If the output had no newline, find would
        // return npos and substr would give the whole text, so the comparison still works.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
        EXPECT_EQ(run.out, "");
    }
}

// Checks that help can be asked for in several ways, that each command's help keeps to its own
// options, and that the version output names the interface number.
TEST(Cli, HelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        std::string start;   // the first line
        std::string has;     // a line of that help
        std::string hasNot;  // a line of another command's
    };
    // The leading spaces tie each option to its place in the help layout, and the space after it
    // stops a longer option name from matching. Changing the indentation of the help means
    // changing these strings too.
    const Case cases[] = {
        {{"--help"}, "Usage: pngfilter COMMAND [OPTIONS] FILE...\n", "      --trace ", ""},
        {{"-h"}, "Usage: pngfilter COMMAND [OPTIONS] FILE...\n", "      --json ", ""},
        {{"help"}, "Usage: pngfilter COMMAND [OPTIONS] FILE...\n", "      --force ", ""},
        {{"help", "info"},
         "Usage: pngfilter info [OPTIONS] FILE...\n",
         "      --json ",
         "      --trace "},
        {{"info", "--help"},
         "Usage: pngfilter info [OPTIONS] FILE...\n",
         "  -j N ",
         "      --force "},
        {{"help", "render"},
         "Usage: pngfilter render [OPTIONS] FILE OUT\n",
         "      -o DIR ",
         "      --chunks "},
        {{"dump", "-h"},
         "Usage: pngfilter dump [OPTIONS] FILE...\n",
         "      --trace ",
         "      --json "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        CommandResult help = RunTool(c.args);
        EXPECT_EQ(help.exitCode, 0);
        // Searching backwards from position 0 can match at the start alone, so a result of 0 means
        // that the output begins with this text.
        EXPECT_EQ(help.out.rfind(c.start, 0), 0u) << help.out;
        // The newline put in front makes the option open a line of its own; a mention in the
        // middle of a sentence does not count.
        EXPECT_NE(help.out.find("\n" + c.has), std::string::npos) << help.out;
        // General help lists options of several commands and has nothing to exclude. Without this
        // test an empty string would become a search for a bare newline, which any help of more
        // than one line contains.
        if (!c.hasNot.empty()) {
            EXPECT_EQ(help.out.find("\n" + c.hasNot), std::string::npos) << help.out;
        }
    }
    // Asking for help on an unknown command is a usage error, with the same first line as running
    // that command.
    CommandResult unknown = RunTool({"help", "show"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')),
              "pngfilter: unknown command 'show'; use info, check, render or dump");
    // Both spellings must succeed with no command given. The number 0x0626 is the one that the
    // trace in driver_test.cpp shows being passed to VwStreamOpen, so a change of interface
    // touches both tests.
    for (const char *ask : {"--version", "-V"}) {
        CommandResult version = RunTool({ask, "--module", PNGFILTER_MODULE_PATH});
        EXPECT_EQ(version.exitCode, 0) << ask;
        EXPECT_EQ(version.out.rfind("pngfilter ", 0), 0u) << version.out;
        EXPECT_NE(version.out.find("interface 0x0626"), std::string::npos) << version.out;
    }
}

// basn3p08: 32 x 32, 8-bit palette of 256 entries; tbrn2c08: 8-bit RGB
// whose tRNS chunk makes white (0xFFFF in each sample) transparent.
TEST(Cli, InfoTellsWhatTheFilterToldTheHost) {
    std::string palette = PngSuiteFile("basn3p08.png");
    CommandResult text = RunTool({"info", palette});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The whole text is compared, column spacing included. The gamma line shows the stored integer
    // and its value: gAMA holds gamma times 100000, so 100000 prints as 1.00000. The resolution
    // line must say that 72 dpi is a default, so that it is not taken for something stored in the
    // file.
    EXPECT_EQ(text.out, palette +
                            "\n"
                            "  size:           32 x 32 pixels\n"
                            "  pixel kind:     palette (kind 8)\n"
                            "  bits per pixel: 8\n"
                            "  resolution:     72 x 72 dpi, the default: no pHYs chunk before "
                            "the image data\n"
                            "  transparency:   none (flags 0x0)\n"
                            "  palette:        256 entries\n"
                            "  stored:         8-bit palette (colour type 3), not interlaced\n"
                            "  gamma:          1.00000 (gAMA 100000)\n"
                            "  ancillary:      gAMA\n");
    std::string rgb = PngSuiteFile("tbrn2c08.png");
    CommandResult json = RunTool({"info", "--json", rgb});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // Several fields must agree with one another: transparent_color 16777215 is 0xFFFFFF, the
    // three transparent samples of 255 packed together, and the descriptor repeats the kind, bits
    // per pixel, resolution, flags and that colour. The stored samples of 0xFFFF come out as 255
    // because the image has 8 bits per sample. Facts that do not apply are null rather than left
    // out, so a reader of the JSON finds the same keys. The file size ties this text to the exact
    // test file.
    EXPECT_EQ(json.out, "{\"file\": \"" + rgb +
                            "\", \"width\": 32, \"height\": 32, \"kind\": 16, \"kind_name\": "
                            "\"RGB\", \"bits_per_pixel\": 24, \"x_dpi\": 72, \"y_dpi\": 72, "
                            "\"resolution_source\": \"default\", "
                            "\"flags\": 8, \"alpha\": null, \"transparent_color\": 16777215, "
                            "\"transparent_samples\": [255, 255, 255], "
                            "\"mask_entries\": null, \"mask_transparent\": null, "
                            "\"palette_entries\": null, \"descriptor\": [52, 16, 32, 32, 32, 1, "
                            "24, 1, 72, 72, 8, 16777215, 0], \"stored\": {\"bit_depth\": 8, "
                            "\"colour_type\": 2, \"interlace\": 0, \"gamma\": 100000, "
                            "\"srgb_intent\": null, \"ancillary\": {\"gAMA\": 1, \"tRNS\": 1, "
                            "\"bKGD\": 1}, \"file_size\": 1633, \"chromaticities\": null, "
                            "\"iccp_name\": null, \"physical\": null, \"significant_bits\": "
                            "null, \"background\": [255, 0, 0], \"time\": null, "
                            "\"palette_entries\": 0, \"transparency_entries\": 1, \"text\": "
                            "[]}}\n");
}

// Renders three images with the tool, reads the results back through libpng and compares them with
// what the library renders in this process. The files are 8-bit RGB with alpha, an interlaced
// 2-bit palette and 16-bit grey, so different conversions to RGBA are exercised.
TEST(Cli, RenderWritesWhatAViewerShows) {
    TempDir dir;
    for (const char *name : {"basn6a08.png", "basi3p02.png", "basn0g16.png"}) {
        SCOPED_TRACE(name);
        std::string in = PngSuiteFile(name);
        std::string out = dir.File(std::string("r-") + name);
        // Five does not divide the 32 rows, so the reading has to cope with a short last portion:
        // six times 5 rows, then 2.
        CommandResult run = RunTool({"render", in, out, "--rows-per-call", "5"});
        // An assertion that ends the test, because after a failed render there is no output file
        // to read back.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Rendered library = RenderFile(in);
        RgbaImage written = LibpngRgba(out);
        EXPECT_EQ(written.width, library.image.width);
        // The height needs no check of its own: with equal widths, pixel arrays of equal length
        // mean equal heights.
        EXPECT_EQ(written.rgba, library.image.rgba);
    }
}

TEST(Cli, RenderToStandardOutputAsPam) {
    // The output name '-' has no ending to tell the format from, which is why --format has to be
    // given.
    CommandResult run = RunTool({"render", PngSuiteFile("basn2c08.png"), "-", "--format", "pam"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string header =
        "P7\nWIDTH 32\nHEIGHT 32\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    EXPECT_EQ(run.out.substr(0, header.size()), header);
    // RGB at a maximum value of 255 takes 3 bytes per pixel, so 32 x 32 pixels are 3072 bytes
    // after the header. The exact size shows that no message was mixed into the image on standard
    // output.
    EXPECT_EQ(run.out.size(), header.size() + 32u * 32u * 3u);
}

// Looks for the last row, 31, and for the absence of a row 32, so a dump that stops early or runs
// one row too far fails. The rows between are not looked at.
TEST(Cli, DumpShowsEveryRow) {
    CommandResult run = RunTool({"dump", PngSuiteFile("basn0g01.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("image descriptor: {52, 4, 32, 32, 32, 1, 1, 1, 72, 72, 0x0, 0x0, 0}\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nrow 31: "), std::string::npos);
    EXPECT_EQ(run.out.find("\nrow 32: "), std::string::npos);
    CommandResult trace = RunTool({"dump", "--trace", PngSuiteFile("basn0g01.png")});
    ASSERT_EQ(trace.exitCode, 0) << trace.err;
    // With --trace the rows appear as the calls that delivered them, so the same last row is
    // sought under the name of its call.
    EXPECT_NE(trace.out.find("\nOutScanLine(row 31: "), std::string::npos);
}

// The same failure calls for different advice depending on where the program stands and how the
// module was named. These cases run the tool from another place, with an environment variable and
// as the minimal host, and compare the exact wording.
TEST(Cli, MessagesPointTheRightWay) {
    TempDir dir;
    std::string cut = dir.Write("cut.png", TruncatedPng());
    std::string png = PngSuiteFile("basn0g08.png");
    // A copy of the tool outside its build tree stands for the installed one.
    std::filesystem::copy_file(ToolPath(), dir.File("pngfilter"));
    // Sets the permissions outright, so that the copy can be run whatever rights the copying gave
    // it.
    std::filesystem::permissions(dir.File("pngfilter"), std::filesystem::perms::owner_all);
    // Never written, so loading this path has to fail.
    std::string none = dir.File("none.so");
    struct Case {
        ToolRun run;
        int exitCode;
        std::string err;
    };
    // The copy gets the advice to reinstall, where the tool in its build tree tells the user to
    // build the module.
    ToolRun installed = Tool({"info", png, "--module", none});
    installed.program = dir.File("pngfilter");
    // Names the module through the environment alone; the path in the expected message shows that
    // the variable was used.
    ToolRun fromEnv = Tool({"info", png});
    fromEnv.env = {"PNGFILTER_MODULE=" + none};
    // The variable names a missing module and the option a real one. Exit status 0 with no error
    // output is therefore possible only if the option takes precedence.
    ToolRun optionWins = Tool({"info", png, "--module", PNGFILTER_MODULE_PATH});
    optionWins.env = {"PNGFILTER_MODULE=" + none};
    // The minimal host takes the module path first and the image second, with no command word, so
    // the program set by Tool is replaced along with the arguments.
    ToolRun minimal = Tool({PNGFILTER_MODULE_PATH, cut});
    minimal.program = MINIMAL_HOST_PATH;
    const Case cases[] = {
        {installed, 1,
         "pngfilter: " + none +
             ": cannot load the filter module: the file does not exist; reinstall pngfilter, or "
             "name the module with --module PATH or PNGFILTER_MODULE\n"},
        {fromEnv, 1,
         "pngfilter: " + none +
             ": cannot load the filter module: the file does not exist; build it (cmake "
             "--build build) or name it with --module PATH or PNGFILTER_MODULE\n"},
        {optionWins, 0, ""},
        {minimal, 1,
         "minimal_host: " + cut +
             ": image data ends at row 5 of 20 (the file is truncated or its compressed data "
             "is damaged)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run.program + " " + c.run.args.back());
        ToolOutcome outcome = RunToolWith(c.run);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A 16-bit RGB image with alpha, stored interlaced, must come out of the minimal host as 32
// complete rows of 24 bits per pixel.
TEST(MinimalHost, DecodesAFile) {
    std::string png = PngSuiteFile("basi6a16.png");
    CommandResult run = RunCommand({MINIMAL_HOST_PATH, PNGFILTER_MODULE_PATH, png});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The comparison stops after "rows in " and leaves the rest of the line open, so what follows
    // may change without breaking the test.
    EXPECT_EQ(run.out.rfind(png + ": 32 x 32, kind 16, 24 bits per pixel, 32 rows in ", 0), 0u)
        << run.out;
}

}  // namespace
}  // namespace hosttest
