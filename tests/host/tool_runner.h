// Running the pngfilter command the ways people do: standard input from a
// file or a pipe fed by the test, standard output into a path of the test's
// choosing (/dev/full), an extra file descriptor (for >(...)-like outputs),
// extra environment, in another directory, as another user, and started without waiting so that a
// test can signal it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace hosttest {

// The command under test: PNGFILTER_TEST_CLI when set (to run these tests
// against another build of it), else the one built beside the tests.
std::string ToolPath();

struct ToolRun {
    std::vector<std::string> args;  // after the program
    std::string program = ToolPath();
    std::string stdinPath = "/dev/null";
    bool stdinFromPipe = false;  // stdinBytes arrive through a pipe
    Bytes stdinBytes;
    std::string stdoutPath;        // empty: captured
    int extraFd = -1;              // given to the child as descriptor 5
    std::vector<std::string> env;  // "NAME=value", added
    bool asNobody = false;         // when run as root, drop to uid/gid 65534
    std::string cwd;               // empty: the test's own
};

struct ToolOutcome {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;     // the signal that ended it, 0 if none
    std::string out;
    std::string err;
};

ToolOutcome RunToolWith(const ToolRun &run);
// A run of the command with these arguments and nothing else set.
ToolRun Tool(std::vector<std::string> args);
// The same with standard output into stdoutPath.
ToolRun ToolInto(std::vector<std::string> args, std::string stdoutPath);

// A run that the test finishes: it writes standard input itself.
class StartedTool {
public:
    explicit StartedTool(const ToolRun &run);  // stdin is a pipe the test holds
    ~StartedTool();
    pid_t Pid() const { return pid_; }
    void WriteInput(const Bytes &bytes);
    void CloseInput();
    ToolOutcome Wait();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool waited_ = false;
};

}  // namespace hosttest
