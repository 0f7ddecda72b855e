// Inputs that cannot seek: standard input as '-', /dev/stdin on a pipe, and
// the memory the file stream holds them in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "module/file_stream.h"
#include "stream_calls.h"
#include "tool_runner.h"

namespace hosttest {
namespace {

using pngfilter::host::FileStream;

ToolRun Piped(std::vector<std::string> args, const Bytes &input) {
    ToolRun run = Tool(std::move(args));
    run.stdinFromPipe = true;
    run.stdinBytes = input;
    return run;
}

TEST(CliInput, StandardInputAndPipesAreRead) {
    TempDir dir;
    Bytes png = ReadFileBytes(PngSuiteFile("basn2c08.png"));
    const std::string size = "  size:           32 x 32 pixels\n";
    // The same '-' operand with a file as standard input instead of a pipe, so the output must not
    // depend on which of the two feeds it.
    ToolRun fromFile = Tool({"info", "-"});
    fromFile.stdinPath = PngSuiteFile("basn2c08.png");
    struct Case {
        ToolRun run;
        std::string outStart;
    };
    const Case cases[] = {
        {Piped({"info", "-"}, png), "-\n" + size},
        {Piped({"info", "/dev/stdin"}, png), "/dev/stdin\n" + size},
        {fromFile, "-\n" + size},
        {Piped({"dump", "-"}, png), "section kind: "},
        {Piped({"render", "-", dir.File("out.pam")}, png), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run.args[0] + " " + c.run.args[1]);
        ToolOutcome outcome = RunToolWith(c.run);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        // substr stops at the end of a shorter output, so missing text fails the comparison
        // instead of throwing. For render outStart is empty and this proves nothing; the size of
        // out.pam, checked after the loop, does.
        EXPECT_EQ(outcome.out.substr(0, c.outStart.size()), c.outStart);
    }
    // 61 header bytes worked out by hand, then 32 x 32 RGB.
    EXPECT_EQ(ReadFileBytes(dir.File("out.pam")).size(), 61u + 32 * 32 * 3);

    ToolOutcome text = RunToolWith(Piped({"info", "-"}, Bytes(100, 't')));
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err,
              "pngfilter: standard input: not a PNG file: it does not start with the PNG "
              "signature\n");
}

// A pipe fed by a thread; the stream reads it as /dev/fd/N.
class FedPipe {
public:
    // The thread gets its own copy of the bytes. SIGPIPE is ignored for the whole process, so that
    // a write after the reader has gone returns an error instead of ending the test program.
    explicit FedPipe(const Bytes &bytes) {
        signal(SIGPIPE, SIG_IGN);
        if (pipe(fds_) != 0) {
            return;
        }
        writer_ = std::thread([this, bytes] {
            size_t done = 0;
            // A write may take only part of what it is offered, so each turn goes on from done.
            while (done < bytes.size()) {
                ssize_t n = write(fds_[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            // The reader sees the end of the input only once this end is closed; without it a read
            // past the last byte would wait forever.
            close(fds_[1]);
        });
    }
    // The read end must be closed before the join: the other way round, a writer blocked on a full
    // pipe would never return.
    ~FedPipe() {
        close(fds_[0]);  // a writer still blocked sees EPIPE
        writer_.join();
    }
    std::string Path() const { return "/dev/fd/" + std::to_string(fds_[0]); }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(FileStream, AnInputThatCannotSeekIsHeldInMemoryUpToItsLimit) {
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); ++i) {
        // The values wrap at 256: byte 36 is 255 and byte 37 is 262 - 256 = 6. As 7 is odd, 256
        // neighbouring bytes all differ, so a read from a slightly wrong offset shows.
        content[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    struct Case {
        size_t limit;
        int32_t seekTo;
        int32_t count;
        int32_t expectResult;
        size_t expectBytes;
    };
    // expectBytes counts what arrives even when the read fails: with limit 1000, 200 bytes at 900
    // deliver bytes 900 to 999 and then -1. In the case before it the content also exceeds the
    // limit, but reading stops at 300, so nothing is wrong.
    const Case cases[] = {
        {8000, 4000, 1000, 0, 1000},  // within the limit: back and forth
        {8000, 4990, 100, 0, 10},     // the end is a short read
        {5000, 4000, 1000, 0, 1000},  // exactly the limit
        {1000, 100, 200, 0, 200},     // below the limit
        {1000, 900, 200, -1, 100},    // across the limit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.count) + " at " +
                     std::to_string(c.seekTo));
        FedPipe pipe(content);
        auto stream = FileStream::Open(pipe.Path(), 64, c.limit);
        ASSERT_TRUE(stream->InMemory());
        HostStream *s = stream->Handle();
        ASSERT_EQ(StreamRead(s, 16).bytes, Bytes(content.begin(), content.begin() + 16));
        ASSERT_EQ(StreamSeek(s, 0, c.seekTo), 0);
        ReadOutcome read = StreamRead(s, c.count);
        EXPECT_EQ(read.result, c.expectResult);
        EXPECT_EQ(read.bytes,
                  Bytes(content.begin() + c.seekTo, content.begin() + c.seekTo + c.expectBytes));
        // Going back to byte 3 must work after every case, the failed read included: what is
        // already held stays readable.
        ASSERT_EQ(StreamSeek(s, 0, 3), 0);
        EXPECT_EQ(StreamRead(s, 5).bytes, Bytes(content.begin() + 3, content.begin() + 8));
        EXPECT_EQ(stream->Problem(),
                  c.expectResult == 0
                      ? ""
                      : pipe.Path() +
                            ": more than 1000 bytes arrived; an input that cannot seek is held "
                            "in memory up to that size; save it to a file and name the file "
                            "instead");
    }
}

}  // namespace
}  // namespace hosttest
