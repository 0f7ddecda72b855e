// On a terminal: a render interrupted while its progress line shows clears
// that line before the signal ends it.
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

TEST(CliTerminal, AnInterruptClearsTheProgressLine) {
    TempDir dir;
    // 2048 x 2048 grey is the 4 Mpixels from which the bar shows; half of the
    // file arrives, then the input stalls.
    Bytes png =
        PngFile({Ihdr(2048, 2048, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(2048, 2048), 65535)),
                 Chunk("IEND", {})});
    std::string fifo = dir.File("in");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string out = dir.File("out.png");
    std::string tool = ToolPath();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open(fifo.c_str(), O_RDONLY);
        dup2(in, 0);
        execl(tool.c_str(), tool.c_str(), "render", "-", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    signal(SIGPIPE, SIG_IGN);
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    size_t half = png.size() / 2;
    ASSERT_EQ(write(writer, png.data(), half), static_cast<ssize_t>(half));
    std::string shown = ReadTerminal(master, std::chrono::seconds(20), "%");
    ASSERT_NE(shown.find("%"), std::string::npos) << "no progress line: " << shown;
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
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("")) ||
                std::distance(std::filesystem::directory_iterator(dir.File("")),
                              std::filesystem::directory_iterator()) == 1)
        << "a partial file is left";
}

}  // namespace
}  // namespace hosttest
