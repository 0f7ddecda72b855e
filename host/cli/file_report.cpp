/*
 * Keeps or prints one file's output, and remembers for the whole process the first error on
 * standard output. Out and Complain both go through Write, which stores pieces in order under the
 * mutex until Flush prints them and turns the report to immediate writing. A worker blocked by the
 * memory limit is woken only by Flush, so a report that starts out non-immediate needs that call.
 */
#include "file_report.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "progress_bar.h"

namespace pngfilter::cli {
namespace {

std::atomic<int> stdoutError{0};

void NoteStdoutError(int error) {
    int none = 0;
    // The exchange succeeds only while the stored value is 0, so a later failure never replaces
    // the first; an errno of 0 becomes EIO because 0 means no failure.
    stdoutError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

void FileReport::Out(const std::string &text) {
    Write(false, text);
}

void FileReport::Complain(const std::string &message) {
    Write(true, "pngfilter: " + message + "\n");
}

namespace {

void WriteNow(bool error, const std::string &text) {
    WriteAroundProgressLine([&] {
        if (error) {
            // Text already buffered for standard output goes out first, so a message appears after
            // it when both reach the same terminal.
            std::fflush(stdout);
            std::fputs(text.c_str(), stderr);
            return;
        }
        if (StandardOutputError() == 0 && !text.empty() &&
            std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            NoteStdoutError(errno);
        }
    });
}

}  // namespace

void FileReport::Write(bool error, const std::string &text) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty report takes a piece of any size, so a single text over 8 MiB is kept and does not
    // wait.
    if (!immediate_ && !pieces_.empty() && keptBytes_ + text.size() > kMaxKeptBytes) {
        turn_.wait(lock, [this] { return immediate_; });
    }
    if (immediate_) {
        WriteNow(error, text);
        return;
    }
    keptBytes_ += text.size();
    if (!pieces_.empty() && pieces_.back().error == error) {
        pieces_.back().text += text;
    } else {
        pieces_.push_back({error, text});
    }
}

void FileReport::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Piece &piece : pieces_) {
        WriteNow(piece.error, piece.text);
    }
    pieces_.clear();
    pieces_.shrink_to_fit();
    keptBytes_ = 0;
    // Set under the same lock as the printing above, so a woken writer prints after all kept
    // pieces.
    immediate_ = true;
    turn_.notify_all();
}

int StandardOutputError() {
    return stdoutError.load();
}

bool FinishStandardOutput(bool failureReported) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        NoteStdoutError(errno);
    }
    int error = StandardOutputError();
    if (error == 0 || failureReported) {
        return error == 0;
    }
    std::fprintf(stderr, "pngfilter: standard output: cannot write: %s\n", std::strerror(error));
    return false;
}

}  // namespace pngfilter::cli
