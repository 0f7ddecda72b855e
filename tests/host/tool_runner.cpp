/*
 * Starts the command in a forked child with its descriptors, environment, directory and user set
 * up as a ToolRun asks, then gathers how it ended and what it printed. RunToolWith does all this
 * in one call, feeding a pipe from a second thread if wanted, while StartedTool leaves input,
 * signals and waiting to the test. Both share ExecChild for the child's side and Collect for the
 * parent's. Using a pipe makes the test process ignore SIGPIPE from then on.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace hosttest {
namespace {

// In the child: descriptors, environment, user; then exec. Never returns.
[[noreturn]] void ExecChild(const ToolRun &run, int in, const std::string &outPath,
                            const std::string &errPath) {
    // The files are opened before the change of directory and user, so relative paths start from
    // the test's directory and the test's own rights apply.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0) {
        in = open(run.stdinPath.c_str(), O_RDONLY);
    }
    if (run.extraFd >= 0) {
        dup2(run.extraFd, 5);
    }
    // Descriptors made by dup2 stay open across exec, while the pipe's originals are close-on-exec
    // and vanish.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string &entry : run.env) {
        // putenv keeps the pointer itself; run outlives it, as the child goes straight on to exec.
        putenv(const_cast<char *>(entry.c_str()));
    }
    // An ignored signal stays ignored across exec, and the test process may be ignoring SIGPIPE by
    // now.
    signal(SIGPIPE, SIG_DFL);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) {
        // 126 tells a failed setup from the 127 of a failed exec.
        _exit(126);
    }
    if (run.asNobody && getuid() == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(126);
        }
    }
    ExecProgram(run.program, run.args);
}

ToolOutcome Collect(pid_t pid, const std::string &outPath, const std::string &errPath) {
    ToolOutcome outcome;
    int status = 0;
    // With a pid of -1 from a failed fork, exitCode stays -1 and signal 0.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) {
            outcome.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.signal = WTERMSIG(status);
        }
    }
    Bytes out = ReadFileBytes(outPath);
    Bytes err = ReadFileBytes(errPath);
    outcome.out.assign(out.begin(), out.end());
    outcome.err.assign(err.begin(), err.end());
    return outcome;
}

// Whether a user who is neither owner nor group may read path (and run it,
// with execute): every folder above it must let others pass.
bool OthersCanReach(const std::string &path, bool execute) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0 ||
        (execute && (st.st_mode & S_IXOTH) == 0)) {
        return false;
    }
    // For /a/b/c this checks /a/b, then /a, and stops at the empty string. On a folder the execute
    // bit is the right to pass through.
    for (std::string dir = path; dir.find('/') != std::string::npos;) {
        dir.erase(dir.rfind('/'));
        if (dir.empty()) {
            break;
        }
        if (stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
    }
    return true;
}

std::string CopyInto(const TempDir &dir, const std::string &path, mode_t mode) {
    // Only the last part of the path is kept, so inputs copied into one folder need different file
    // names.
    std::string copy = dir.Write(path.substr(path.rfind('/') + 1), ReadFileBytes(path));
    // The umask may have narrowed the mode at creation, so it is set explicitly.
    chmod(copy.c_str(), mode);
    return copy;
}

// Another user cannot always reach this build (a clone inside a private
// temporary folder, say): such a run gets copies of the command, the module
// and the input files it could not read, in a folder anyone may read.
ToolRun ReachableByNobody(const ToolRun &run, const TempDir &dir) {
    ToolRun staged = run;
    // mkdtemp makes folders with mode 0700, which would shut the other user out.
    chmod(dir.File("").c_str(), 0755);
    if (!OthersCanReach(run.program, true)) {
        staged.program = CopyInto(dir, run.program, 0755);
        // Added last, so it overrides an earlier entry of the same name.
        staged.env.push_back("PNGFILTER_MODULE=" + CopyInto(dir, PNGFILTER_MODULE_PATH, 0755));
    }
    for (std::string &arg : staged.args) {
        struct stat st {};
        // Options, missing files and folders pass through unchanged.
        if (stat(arg.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !OthersCanReach(arg, false)) {
            arg = CopyInto(dir, arg, 0644);
        }
    }
    return staged;
}

void WriteAll(int fd, const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;  // the reader went away
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string ToolPath() {
    const char *other = getenv("PNGFILTER_TEST_CLI");
    return other != nullptr && *other != '\0' ? other : PNGFILTER_CLI_PATH;
}

ToolRun Tool(std::vector<std::string> args) {
    ToolRun run;
    run.args = std::move(args);
    return run;
}

ToolRun ToolInto(std::vector<std::string> args, std::string stdoutPath) {
    ToolRun run = Tool(std::move(args));
    run.stdoutPath = std::move(stdoutPath);
    return run;
}

ToolOutcome RunToolWith(const ToolRun &asked) {
    TempDir dir;
    TempDir staging;
    const ToolRun run = asked.asNobody && getuid() == 0 ? ReachableByNobody(asked, staging) : asked;
    // Files the child may write even as another user.
    std::string outPath = run.stdoutPath.empty() ? dir.File("out") : run.stdoutPath;
    std::string errPath = dir.File("err");
    if (run.asNobody) {
        chmod(dir.File("").c_str(), 0777);
    }
    int pipeFds[2] = {-1, -1};
    if (run.stdinFromPipe && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        int in = run.stdinFromPipe ? dup(pipeFds[0]) : -1;
        ExecChild(run, in, outPath, errPath);
    }
    if (run.stdinFromPipe) {
        // With the parent's read end closed, writing to a child that has exited fails instead of
        // blocking.
        close(pipeFds[0]);
        signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            WriteAll(pipeFds[1], run.stdinBytes);
            // Closing the write end is what gives the child its end of input. Without it a child
            // reading to the end would never exit, and Collect would wait for ever.
            close(pipeFds[1]);
        });
        // Output sent to a chosen path is not read back, since reading a device such as /dev/full
        // would never end.
        ToolOutcome outcome = Collect(pid, run.stdoutPath.empty() ? outPath : "/dev/null", errPath);
        writer.join();
        return outcome;
    }
    return Collect(pid, run.stdoutPath.empty() ? outPath : "/dev/null", errPath);
}

StartedTool::StartedTool(const ToolRun &run) {
    int pipeFds[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        ExecChild(run, dup(pipeFds[0]), run.stdoutPath.empty() ? dir_.File("out") : run.stdoutPath,
                  dir_.File("err"));
    }
    close(pipeFds[0]);
    input_ = pipeFds[1];
    signal(SIGPIPE, SIG_IGN);
}

// The child is killed and reaped before dir_, destroyed after this body, removes its files.
StartedTool::~StartedTool() {
    CloseInput();
    if (!waited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void StartedTool::WriteInput(const Bytes &bytes) {
    WriteAll(input_, bytes);
}

void StartedTool::CloseInput() {
    if (input_ >= 0) {
        close(input_);
        // Makes a second call, such as the destructor's, do nothing.
        input_ = -1;
    }
}

ToolOutcome StartedTool::Wait() {
    // Keeps the destructor from signalling a pid that has already been reaped. A child that reads
    // to the end of its input needs CloseInput before this call.
    waited_ = true;
    return Collect(pid_, dir_.File("out"), dir_.File("err"));
}

}  // namespace hosttest
