// On a terminal: a render interrupted while its progress line shows clears
// that line before the signal ends it, also with several jobs; binary output
// is not written onto it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace hosttest {
namespace {

// What the terminal shows within the time, or until the child closes it.
std::string ReadTerminal(int master, std::chrono::milliseconds time, const std::string &until) {
    std::string seen;
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO: the child has gone
        }
        seen.append(buffer, static_cast<size_t>(n));
        if (!until.empty() && seen.find(until) != std::string::npos) {
            break;
        }
    }
    return seen;
}

// The command on a new terminal (standard output and error), with standard
// input from stdinPath when it is given; the terminal's master end in *master.
pid_t StartOnTerminal(const std::vector<std::string> &args, const std::string &stdinPath,
                      int *master) {
    std::string tool = ToolPath();
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 200;  // room for the bar with a long temporary folder's name
    pid_t pid = forkpty(master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (!stdinPath.empty()) {
            int in = open(stdinPath.c_str(), O_RDONLY);
            dup2(in, 0);
        }
        ExecProgram(tool, args);
    }
    return pid;
}

// As gzip does: binary data is not written onto a terminal unless forced.
TEST(CliTerminal, BinaryOutputToATerminalIsRefused) {
    std::string png = PngSuiteFile("basn2c08.png");
    const std::string refused =
        "is a terminal: render writes binary image data, which would garble it; redirect it to "
        "a file or a program (> out.png, | other-tool), or add --force";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string shown;  // on the terminal
    };
    const Case cases[] = {
        {{"render", png, "-", "--format", "png"}, 1, "pngfilter: standard output " + refused},
        {{"render", png, "-", "--format", "pam"}, 1, "pngfilter: standard output " + refused},
        {{"render", png, "/dev/tty", "--format", "ppm"}, 1, "pngfilter: /dev/tty: " + refused},
        {{"render", png, "-", "--format", "pam", "--force"}, 0, "P7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args[4] + (c.args.size() > 5 ? " --force" : ""));
        int master = -1;
        pid_t pid = StartOnTerminal(c.args, "", &master);
        ASSERT_GE(pid, 0);
        std::string shown = ReadTerminal(master, std::chrono::seconds(20), "");
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        // The terminal ends lines in "\r\n": compare without the breaks.
        std::string text;
        for (char ch : shown) {
            if (ch != '\r' && ch != '\n') text += ch;
        }
        EXPECT_NE(text.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(c.exitCode != 0,
                  shown.find("P7") == std::string::npos && shown.find("PNG") == std::string::npos)
            << shown;
    }
}

// 2048 x 2048 grey is the 4 Mpixels from which the bar shows; half of the
// file arrives through a FIFO, then the input stalls. Rendered alone, or
// beside a small file with two jobs, where one bar shows at a time.
TEST(CliTerminal, AnInterruptClearsTheProgressLine) {
    Bytes png =
        PngFile({Ihdr(2048, 2048, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(2048, 2048), 65535)),
                 Chunk("IEND", {})});
    struct Case {
        bool fromStandardInput;  // else the FIFO is an operand
    };
    for (const Case &c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.fromStandardInput ? "render - OUT" : "render -j 2 -o DIR small FIFO");
        TempDir dir;
        std::string fifo = dir.File("in.png");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> args =
            c.fromStandardInput
                ? std::vector<std::string>{"render", "-", dir.File("out.png")}
                : std::vector<std::string>{
                      "render", "-j", "2", "-o", dir.File("out"), PngSuiteFile("basn0g08.png"),
                      fifo};
        int master = -1;
        pid_t pid = StartOnTerminal(args, c.fromStandardInput ? fifo : "", &master);
        ASSERT_GE(pid, 0);
        signal(SIGPIPE, SIG_IGN);
        int writer = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        size_t half = png.size() / 2;
        ASSERT_EQ(write(writer, png.data(), half), static_cast<ssize_t>(half));
        std::string shown = ReadTerminal(master, std::chrono::seconds(20), "%");
        ASSERT_NE(shown.find("%"), std::string::npos) << "no progress line: " << shown;
        if (!c.fromStandardInput) {  // of several files, the bar names its own
            EXPECT_NE(shown.find(fifo + " "), std::string::npos) << shown;
        }
        ASSERT_EQ(kill(pid, SIGINT), 0);
        shown += ReadTerminal(master, std::chrono::seconds(5), "");
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(writer);
        close(master);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        const std::string clear = "\r\033[K";
        ASSERT_GE(shown.size(), clear.size());
        EXPECT_EQ(shown.substr(shown.size() - clear.size()), clear)
            << "the line is left as: " << shown.substr(shown.rfind('\r'));
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.File(""))) {
            EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos)
                << "a partial file is left: " << entry.path();
        }
    }
}

}  // namespace
}  // namespace hosttest
