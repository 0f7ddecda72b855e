// Where pngfilter render writes, and what it leaves when it cannot finish:
// devices, FIFOs and pipes are written as they are, regular files (through
// any symbolic links) are replaced by a rename, and an interrupted render
// leaves no partial file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tool_runner.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;

// basn2c08 as PAM: the 61-byte header worked out by hand, then 32 x 32 RGB.
constexpr size_t kPamBytes = 61 + 32 * 32 * 3;

// Counts what arrives on a pipe until its writers close it.
class PipeCounter {
public:
    // The thread writes count_ without a lock, which holds because Finish reads it only after the
    // join. The thread also keeps this pointer, so the counter must stay where it was built.
    PipeCounter() {
        if (pipe(fds_) == 0) {
            reader_ = std::thread([this] {
                char buffer[4096];
                ssize_t n;
                while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
                    count_ += static_cast<size_t>(n);
                }
            });
        }
    }
    int WriteEnd() const { return fds_[1]; }
    // The tool must have ended before this is called. Closing our own write end comes first: while
    // it is open, read never returns 0 and the join would wait forever. Call it once, before the
    // counter is destroyed, because destroying a thread that was not joined ends the program.
    size_t Finish() {
        close(fds_[1]);
        reader_.join();
        close(fds_[0]);
        return count_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    size_t count_ = 0;
};

// /dev/null or /dev/full, or as root a device node of the same kind made in
// dir: a broken build run as root must not get to replace the system's own.
std::string Device(const TempDir &dir, const std::string &name) {
    // Without root the real device can be used, since such a user cannot replace it.
    if (getuid() != 0) {
        return "/dev/" + name;
    }
    std::string path = dir.File(name);
    // On Linux, character device 1:3 is the null device and 1:7 the full one. Any name other than
    // "null" gets the latter.
    mknod(path.c_str(), S_IFCHR | 0666, makedev(1, name == "null" ? 3 : 7));
    return path;
}

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order; sorting lets callers compare the result with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliOutput, AnythingButARegularFileIsWrittenAsItIs) {
    const std::string in = PngSuiteFile("basn2c08.png");
    const bool root = getuid() == 0;
    struct Case {
        const char *what;
        bool needsRoot;
    };
    // These texts are also the keys by which the loop below picks its setup, so a change to one
    // must be made in both places.
    const Case cases[] = {
        {"/dev/null as this user (a copy of it as root)", false},
        {"/dev/null as a normal user", true},
        {"a FIFO with a reader", false},
        {"a pipe named /dev/fd/5, as >(wc -c) is", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;  // only root can make devices or become another user
        }
        TempDir dir;
        ToolRun run;
        std::string out = "/dev/null";  // which a normal user cannot replace
        // Filled only for the pipe case, and later tested to tell that case from those whose
        // output has a path this process can stat.
        std::optional<PipeCounter> counter;
        std::thread fifoReader;
        std::atomic<bool> fifoDone{false};
        int fifoFd = -1;
        size_t fifoBytes = 0;
        const std::string what = c.what;
        if (what == "/dev/null as a normal user") {
            run.asNobody = true;
        } else if (what == "/dev/null as this user (a copy of it as root)") {
            out = Device(dir, "null");
        } else if (what == "a FIFO with a reader") {
            out = dir.File("fifo");
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
            // Held open for reading and writing, the FIFO never blocks its
            // opener, and a tool that replaced it instead cannot hang the test.
            fifoFd = open(out.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(fifoFd, 0);
            // The flag is read before the draining, not after it: once it is seen set, one more
            // full drain follows, so bytes written just before the tool ended are still counted.
            // End of file cannot serve as the sign, because fifoFd is itself open for writing and
            // an empty FIFO gives only an error from the non-blocking read.
            fifoReader = std::thread([&] {
                char buffer[4096];
                for (;;) {
                    bool last = fifoDone.load();
                    struct pollfd ready = {fifoFd, POLLIN, 0};
                    poll(&ready, 1, 20);
                    ssize_t n;
                    while ((n = read(fifoFd, buffer, sizeof buffer)) > 0) {
                        fifoBytes += static_cast<size_t>(n);
                    }
                    if (last) {
                        break;
                    }
                }
            });
        } else if (what == "a pipe named /dev/fd/5, as >(wc -c) is") {
            counter.emplace();
            // The path below names descriptor 5, so the tool must receive the write end under that
            // number. In this process the path means nothing, which is why the pipe case skips the
            // stat.
            run.extraFd = counter->WriteEnd();
            out = "/dev/fd/5";
        }
        struct stat before {};
        EXPECT_TRUE(counter || stat(out.c_str(), &before) == 0);
        run.args = {"render", in, out, "--format", "pam"};
        ToolOutcome outcome = RunToolWith(run);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        if (fifoReader.joinable()) {
            // Set only after the tool has ended, so that the reader's last drain finds all its
            // output. The join also makes the plain fifoBytes fit to read here.
            fifoDone = true;
            fifoReader.join();
            close(fifoFd);
            EXPECT_EQ(fifoBytes, kPamBytes);
        }
        if (counter) {
            EXPECT_EQ(counter->Finish(), kPamBytes);
        } else {
            // A rename onto the path would leave a regular file with another inode there, so an
            // unchanged type and inode show that the output was written in place.
            struct stat after {};
            EXPECT_EQ(lstat(out.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "replaced";
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        // Only outputs made inside dir can be checked this way; the single entry allowed is the
        // output itself.
        if (out.rfind(dir.File(""), 0) == 0) {
            EXPECT_EQ(Entries(dir.File("")).size(), 1u) << "a temporary file was left";
        }
    }
}

TEST(CliOutput, ARegularFileIsReplacedThroughItsLinks) {
    const std::string in = PngSuiteFile("basn2c08.png");
    TempDir dir;
    std::string target = dir.Write("target.pam", Bytes(10, 'x'));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // A relative link is resolved from the directory that holds it, not from the tool's working
    // directory. The chain adds an absolute link on top of it, so both kinds must be followed, one
    // after the other.
    ASSERT_EQ(symlink("target.pam", dir.File("link.pam").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("link.pam").c_str(), dir.File("chain.pam").c_str()), 0);
    // The target does not exist yet: the render has to create made.pam and leave the link alone.
    ASSERT_EQ(symlink("made.pam", dir.File("dangling.pam").c_str()), 0);
    struct Case {
        std::string out;
        std::string written;  // the regular file that must hold the image
    };
    const Case cases[] = {
        {dir.File("target.pam"), target},
        {dir.File("link.pam"), target},
        {dir.File("chain.pam"), target},
        {dir.File("dangling.pam"), dir.File("made.pam")},
        {dir.File("new.pam"), dir.File("new.pam")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // Back to 10 bytes before each case; otherwise the 3133 bytes left by an earlier case
        // would pass for a new image.
        ASSERT_EQ(truncate(target.c_str(), 10), 0);
        ToolOutcome outcome = RunToolWith(Tool({"render", in, c.out}));
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(ReadFileBytes(c.written).size(), kPamBytes);
        struct stat info {};
        // lstat does not follow links, so a link found at this path fails the check.
        ASSERT_EQ(lstat(c.written.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        if (c.written == target) {
            EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replacement keeps the permissions";
        }
    }
    for (const char *link : {"link.pam", "chain.pam", "dangling.pam"}) {
        struct stat info {};
        ASSERT_EQ(lstat(dir.File(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " was replaced instead of followed";
    }
    // The full listing shows two things at once: made.pam and new.pam were created, and no
    // temporary file stayed behind.
    EXPECT_EQ(Entries(dir.File("")),
              (std::vector<std::string>{"chain.pam", "dangling.pam", "link.pam", "made.pam",
                                        "new.pam", "target.pam"}));
}

// The render waits on a pipe for the rest of its input while its temporary
// file exists; then the signal comes.
TEST(CliOutput, ASignalRemovesThePartialFileAndEndsTheCommandByThatSignal) {
    // 64 x 64 grey in stored blocks; all but its last rows arrive, so the
    // image is under way when the input stalls.
    Bytes whole = PngFile({Ihdr(64, 64, 8, 0), Chunk("IDAT", StoredZlib(FilteredRows(64, 64), 512)),
                           Chunk("IEND", {})});
    // The filtered rows take 64 x 65 = 4160 bytes and stored blocks do not shrink them, so the
    // missing 1000 bytes cost less than a quarter of the image.
    Bytes head(whole.begin(), whole.end() - 1000);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        StartedTool tool(Tool({"render", "-", dir.File("out.png")}));
        tool.WriteInput(head);
        bool partial = false;
        // Looks up to 500 times, 10 ms apart, so at least about five seconds pass before the test
        // gives up. Only the start of the temporary name is fixed, hence the prefix match.
        for (int i = 0; i < 500 && !partial; ++i) {
            for (const std::string &name : Entries(dir.File(""))) {
                partial = partial || name.rfind("out.png.partial-", 0) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A signal sent before the file exists would find nothing to remove, and the empty
        // directory below would prove nothing.
        ASSERT_TRUE(partial) << "no temporary file appeared";
        ASSERT_EQ(kill(tool.Pid(), sig), 0);
        ToolOutcome outcome = tool.Wait();
        // The command must die of the signal itself, not exit with a code of its own, so that its
        // parent can see the interruption.
        EXPECT_EQ(outcome.signal, sig) << "exit " << outcome.exitCode << ": " << outcome.err;
        // The message is built only when the check fails, that is when there is a first entry to
        // name.
        EXPECT_TRUE(Entries(dir.File("")).empty()) << Entries(dir.File(""))[0];
    }
}

TEST(CliOutput, WritesThatFailSayTheSystemsReason) {
    const std::string in = PngSuiteFile("basn2c08.png");
    const std::string full = "No space left on device";
    TempDir dir;
    // Every write to the full device fails with ENOSPC, whose system text is the one expected in
    // each message.
    const std::string dev = Device(dir, "full");
    struct Case {
        std::vector<std::string> args;
        // Where standard output goes; empty in the cases that name the device as an operand.
        std::string stdoutPath;
        std::string err;
    };
    // The message names the place as the user gave it, a path or standard output, and only render
    // speaks of an image. Even --help must fail when its text cannot be written.
    const Case cases[] = {
        {{"render", in, dev, "--format", "png"},
         "",
         "pngfilter: " + dev + ": cannot write the image: " + full + "\n"},
        {{"render", in, dev, "--format", "pam"},
         "",
         "pngfilter: " + dev + ": cannot write the image: " + full + "\n"},
        {{"render", in, "-", "--format", "png"},
         dev,
         "pngfilter: standard output: cannot write the image: " + full + "\n"},
        {{"info", in}, dev, "pngfilter: standard output: cannot write: " + full + "\n"},
        {{"info", "--json", in, in},
         dev,
         "pngfilter: standard output: cannot write: " + full + "\n"},
        {{"dump", in}, dev, "pngfilter: standard output: cannot write: " + full + "\n"},
        {{"dump", "--trace", in}, dev, "pngfilter: standard output: cannot write: " + full + "\n"},
        {{"--help"}, dev, "pngfilter: standard output: cannot write: " + full + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ToolOutcome outcome = RunToolWith(ToolInto(c.args, c.stdoutPath));
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST(CliOutput, RefusesToWriteOntoItsInputOrIntoADirectory) {
    TempDir dir;
    std::string in = dir.Write("in.png", ReadFileBytes(PngSuiteFile("basn2c08.png")));
    // A hard link shares the inode but not the path, so comparing names, even with links resolved,
    // would not find that this is the input. The symbolic link is used the other way round, as the
    // input.
    ASSERT_EQ(link(in.c_str(), dir.File("hard.png").c_str()), 0);
    ASSERT_EQ(symlink("in.png", dir.File("soft.png").c_str()), 0);
    fs::create_directory(dir.File("sub"));
    const std::string itself =
        ": is the input file itself; rendering onto it would destroy the "
        "image while it is being read; write to another file\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // Exit code 1 is for an output that turns out to be the input, 2 for a command line that has
    // to be written differently.
    const Case cases[] = {
        {{"render", in, in}, 1, "pngfilter: " + in + itself},
        {{"render", in, dir.File("hard.png")}, 1, "pngfilter: " + dir.File("hard.png") + itself},
        {{"render", dir.File("soft.png"), in}, 1, "pngfilter: " + in + itself},
        {{"render", in, dir.File("sub/")},
         2,
         "pngfilter: '" + dir.File("sub/") +
             "' ends in '/', so it names a directory, not an output file; name the file, or "
             "write into the directory with render -o " +
             dir.File("sub/") + " FILE...\n"},
        {{"render", in, dir.File("sub"), "--format", "png"},
         2,
         "pngfilter: '" + dir.File("sub") +
             "' is a directory, not an output file; name the file, or write into the "
             "directory with render -o " +
             dir.File("sub") + " FILE...\n"},
        {{"render", in, dir.File("out.png"), "--format", "pam"},
         2,
         "pngfilter: '" + dir.File("out.png") +
             "' names a .png file but --format pam was given; rename the output, or add "
             "--force to write pam into it\n"},
    };
    Bytes original = ReadFileBytes(in);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        ToolOutcome outcome = RunToolWith(Tool(c.args));
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        // Cuts off the usage hint where there is one. Without it find gives npos and the whole
        // text is compared, so one line serves both exit codes.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find("Try 'pngfilter")), c.err);
    }
    EXPECT_EQ(ReadFileBytes(in), original);
    // Compared before the forced render below, which does create out.png: no refused command may
    // leave a file.
    EXPECT_EQ(Entries(dir.File("")),
              (std::vector<std::string>{"hard.png", "in.png", "soft.png", "sub"}));
    if (getuid() == 0) {  // a file this user may not write, as a normal user
        std::string locked = dir.Write("locked.pam", Bytes(10, 'x'));
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        // The directory is open to everyone, so a rename could replace the read-only file, as that
        // needs write permission on the directory alone. The refusal must therefore come from the
        // file's own mode. Root passes such checks, hence the run as another user.
        ASSERT_EQ(chmod(dir.File("").c_str(), 0777), 0);
        ToolRun run = Tool({"render", in, locked});
        run.asNobody = true;
        ToolOutcome outcome = RunToolWith(run);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.err,
                  "pngfilter: " + locked + ": cannot write the output file: Permission denied\n");
        EXPECT_EQ(ReadFileBytes(locked), Bytes(10, 'x'));
        std::filesystem::remove(locked);
    }
    // The last refused command again, now with --force: the .png name receives PAM data,
    // recognised by its 3133 bytes.
    ToolOutcome forced =
        RunToolWith(Tool({"render", in, dir.File("out.png"), "--format", "pam", "--force"}));
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(dir.File("out.png")).size(), kPamBytes);
}

}  // namespace
}  // namespace hosttest
