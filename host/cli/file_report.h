// What a command says about one file: text for standard output and messages
// for standard error, in the order they were made. A report either writes at
// once (one file at a time) or keeps everything until the file's turn comes,
// so that files decoded in parallel still print in the order of the operands.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pngfilter::cli {

class FileReport {
public:
    explicit FileReport(bool immediate) : immediate_(immediate) {}

    // Text for standard output, as it stands.
    void Out(const std::string &text);
    // "pngfilter: " + message + "\n" on standard error.
    void Complain(const std::string &message);

    // Writes what was kept. Writes to standard output that fail leave their
    // errno for StandardOutputError.
    void Flush();

private:
    struct Piece {
        bool error;
        std::string text;
    };
    void Write(bool error, const std::string &text);

    bool immediate_;
    std::vector<Piece> pieces_;
};

// errno of the first write to standard output that failed, 0 if none.
int StandardOutputError();
// Flushes standard output; false when anything written to it failed, with a
// message unless the caller has given one.
bool FinishStandardOutput(bool failureReported = false);

}  // namespace pngfilter::cli
