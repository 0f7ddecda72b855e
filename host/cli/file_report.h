// What a command says about one file: text for standard output and messages
// for standard error, in the order they were made. A report either writes at
// once (one file at a time, or the file whose turn it is) or keeps what comes
// until the file's turn, so that files decoded in parallel still print in the
// order of the operands.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace pngfilter::cli {

class FileReport {
public:
    // What a file may keep before its turn; past it, the worker writing it
    // waits for the turn (so that a dump of a large image behind a slow
    // file does not pile up in memory).
    static constexpr size_t kMaxKeptBytes = size_t{8} << 20;

    explicit FileReport(bool immediate) : immediate_(immediate) {}

    // Text for standard output, as it stands.
    void Out(const std::string &text);
    // "pngfilter: " + message + "\n" on standard error.
    void Complain(const std::string &message);

    // The file's turn has come: writes what was kept, and from now on each
    // piece at once. Writes to standard output that fail leave their errno
    // for StandardOutputError.
    void Flush();

private:
    struct Piece {
        bool error;
        std::string text;
    };
    void Write(bool error, const std::string &text);

    std::mutex mutex_;
    std::condition_variable turn_;
    bool immediate_;
    size_t keptBytes_ = 0;
    std::vector<Piece> pieces_;
};

// errno of the first write to standard output that failed, 0 if none.
int StandardOutputError();
// Flushes standard output; false when anything written to it failed, with a
// message unless the caller has given one.
bool FinishStandardOutput(bool failureReported = false);

}  // namespace pngfilter::cli
