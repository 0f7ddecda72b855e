// Many files in one call: output in the order of the operands whatever the
// number of jobs, render -o DIR, directories walked with -r, and a failing
// file that does not stop the others.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tool_runner.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;

TEST(CliBatch, ManyFilesPrintInTheOrderGivenWhateverTheJobs) {
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string &name : PngSuiteNames()) {
        files.push_back(PngSuiteFile(name));
    }
    files.insert(files.begin() + 7, dir.File("missing.png"));
    for (const char *command : {"info", "check", "dump"}) {
        SCOPED_TRACE(command);
        // One process per file is the reference for the order and the text.
        std::string out, err;
        for (const std::string &file : files) {
            CommandResult one = RunTool({command, file});
            // Of several files, each dump begins with the file's name.
            out += (std::string(command) == "dump" ? file + ":\n" : "") + one.out;
            err += one.err;
        }
        for (const char *jobs : {"1", "3", "16"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            std::vector<std::string> args = {command, "--jobs", jobs};
            args.insert(args.end(), files.begin(), files.end());
            ToolOutcome all = RunToolWith(Tool(args));
            EXPECT_EQ(all.exitCode, 1);  // the missing file
            EXPECT_EQ(all.out, out);
            EXPECT_EQ(all.err, err);
        }
    }
}

TEST(CliBatch, RenderIntoADirectoryAndWalkDirectories) {
    TempDir dir;
    fs::create_directories(dir.File("in/sub"));
    Bytes a = ReadFileBytes(PngSuiteFile("basn2c08.png"));
    Bytes b = ReadFileBytes(PngSuiteFile("basn0g08.png"));
    dir.Write("in/a.png", a);
    dir.Write("in/sub/b.PNG", b);
    dir.Write("in/notes.txt", Bytes(5, 'n'));
    fs::create_directories(dir.File("pair/x"));
    fs::create_directories(dir.File("pair/y"));
    dir.Write("pair/x/a.png", a);
    dir.Write("pair/y/a.png", b);
    const std::string sameName =
        " already; render files of the same name into different directories, or name one "
        "folder that holds both with -r, so that their paths below it differ\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> written;  // below out/
        std::string err;
        bool fromOut = false;  // run in out/
    };
    const Case cases[] = {
        {{"render", "-o", dir.File("out"), dir.File("in/a.png"), dir.File("in/sub/b.PNG")},
         0,
         {"a.png", "b.png"},
         ""},
        {{"render", "-r", "-o", dir.File("out"), "--format", "pam", dir.File("in")},
         0,
         {"a.pam", "sub", "sub/b.pam"},
         ""},
        {{"render", "-o", dir.File("out"), dir.File("in"), dir.File("in/a.png")},
         1,
         {"a.png"},
         "pngfilter: " + dir.File("in") +
             ": is a directory, not a PNG file; give -r to read the PNG files in it\n"},
        {{"render", "-o", dir.File("out"), dir.File("in/a.png"), dir.File("in/sub/b.PNG"),
          dir.File("in/sub/../a.png")},
         1,
         {"a.png", "b.png"},
         "pngfilter: " + dir.File("in/sub/../a.png") + ": its output " + dir.File("out/a.png") +
             " is that of " + dir.File("in/a.png") + sameName},
        {{"render", "-r", "-o", dir.File("out"), dir.File("pair/x"), dir.File("pair/y")},
         1,
         {"a.png"},
         "pngfilter: " + dir.File("pair/y/a.png") + ": its output " + dir.File("out/a.png") +
             " is that of " + dir.File("pair/x/a.png") + sameName},
        {{"render", "-r", "-o", dir.File("out"), dir.File("pair")},  // as the hint says
         0,
         {"x", "x/a.png", "y", "y/a.png"},
         ""},
        {{"render", "-o", "./", dir.File("in/sub/b.PNG")}, 0, {"b.png"}, "", true},
        {{"render", "-o", ".", dir.File("in/a.png")}, 0, {"a.png"}, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        fs::remove_all(dir.File("out"));
        fs::create_directory(dir.File("out"));
        ToolRun run = Tool(c.args);
        run.cwd = c.fromOut ? dir.File("out") : "";
        ToolOutcome outcome = RunToolWith(run);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.err, c.err);
        std::vector<std::string> written;
        for (const auto &entry : fs::recursive_directory_iterator(dir.File("out"))) {
            written.push_back(entry.path().lexically_relative(dir.File("out")).string());
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written);
    }
    RgbaImage rendered = LibpngRgba(dir.File("out/a.png"));
    RgbaImage reference = LibpngRgba(dir.File("in/a.png"));
    EXPECT_EQ(rendered.rgba, reference.rgba);

    ToolOutcome walked = RunToolWith(Tool({"info", "-r", dir.File("in")}));
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    EXPECT_EQ(walked.out.find(dir.File("in/a.png") + "\n"), 0u);
    const std::string walkedSub = dir.File("in/sub/b.PNG");
    EXPECT_NE(walked.out.find("\n" + walkedSub + "\n"), std::string::npos);
    EXPECT_EQ(walked.out.find("notes.txt"), std::string::npos);
}

// As find does: a folder that cannot be read is named, the walk goes on.
TEST(CliBatch, AnUnreadableFolderIsNamedAndTheWalkGoesOn) {
    TempDir dir;
    Bytes png = ReadFileBytes(PngSuiteFile("basn0g08.png"));
    for (const char *sub : {"tree/locked", "tree/z"}) {
        fs::create_directories(dir.File(sub));
    }
    std::string a = dir.Write("tree/a.png", png);
    dir.Write("tree/locked/b.png", png);
    std::string c = dir.Write("tree/z/c.png", png);
    for (const char *open : {"", "tree", "tree/z"}) {
        fs::permissions(dir.File(open), fs::perms(0755));
    }
    fs::permissions(dir.File("tree/locked"), fs::perms::none);
    const std::string denied = "pngfilter: " + dir.File("tree/locked") +
                               ": cannot read the directory: Permission denied\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"check", "-r", dir.File("tree")}, a + ": OK\n" + c + ": OK\n"},
        {{"check", "-r", "-j", "1", dir.File("tree")}, a + ": OK\n" + c + ": OK\n"},
        {{"info", "-r", "--json", dir.File("tree")}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        ToolRun run = Tool(c.args);
        run.asNobody = true;  // root reads every folder
        ToolOutcome outcome = RunToolWith(run);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, denied);
        if (!c.out.empty()) {
            EXPECT_EQ(outcome.out, c.out);
        }
    }
    fs::permissions(dir.File("tree/locked"), fs::perms(0755));
}

// The most resident memory the process has had, in KiB (0 if unknown).
uint64_t PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

// With several jobs, a file's output waits for its turn in memory only up to
// a bound: here a 4096 x 4096 image's dump (32 MiB of hex) behind a file on
// standard input that has not arrived yet.
TEST(CliBatch, OutputWaitingForItsTurnStaysWithinItsBound) {
    TempDir dir;
    std::string big = dir.Write(
        "big.png",
        PngFile({Ihdr(4096, 4096, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(4096, 4096), 65535)),
                 Chunk("IEND", {})}));
    ToolRun run = ToolInto({"dump", "-j", "2", "-", big}, dir.File("out"));
    StartedTool tool(run);
    // A second is enough for the whole dump to pile up where nothing
    // bounds it (a fast machine needs a fraction of that).
    uint64_t peak = 0;
    for (int i = 0; i < 20 && peak < 32768; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peak = std::max(peak, PeakResidentKiB(tool.Pid()));
    }
    tool.WriteInput(ReadFileBytes(PngSuiteFile("basn0g08.png")));
    tool.CloseInput();
    ToolOutcome outcome = tool.Wait();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::ifstream written(dir.File("out"));
    std::string out((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out.rfind("-:\n", 0), 0u);
    size_t second = out.find("\n" + big + ":\n");
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(out.find("\nrow 4095: ", second), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // About 8 MiB for the process and 8 MiB kept; unbounded, all 32 MiB.
    EXPECT_LT(peak, 28672u);
#endif
}

TEST(CliBatch, QuietAndVerbose) {
    TempDir dir;
    std::string in = PngSuiteFile("basn2c08.png");
    ToolOutcome verbose = RunToolWith(Tool({"render", "-v", in, dir.File("v.png")}));
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_EQ(verbose.err,
              "pngfilter: " + in + ": wrote " + dir.File("v.png") + ", 32 x 32 pixels\n");
    ToolOutcome quiet = RunToolWith(Tool({"render", "-q", in, dir.File("q.png")}));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace hosttest
