// A one-line progress bar on standard error, shown only when standard error
// is a terminal and the image is large. The line is fitted to the terminal's
// width each time it is drawn (parts are left out as it narrows, down to a
// bare percentage), so it never wraps. Files decoded at once share the one
// line: the first large file to make progress takes it and holds it until it
// is done, and the next one then; the others draw nothing. Text for the
// terminal goes through WriteAroundProgressLine, so that it never lands
// inside the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pngfilter::cli {

struct ProgressFigures {
    uint32_t rows = 0;
    uint32_t height = 0;
    double rowsPerSecond = 0;  // 0: not known yet
};

// The line for a terminal of columns columns: at most columns - 1
// characters, so the cursor never reaches the last column. A label (the
// file's name, when there are several) goes before the percentage, and is
// the last part left out as the terminal narrows.
std::string ProgressLine(const ProgressFigures &figures, int columns,
                         const std::string &label = "");

// Runs write (which writes to standard output or error) with the progress
// line cleared first; the bar draws it again at its next update.
void WriteAroundProgressLine(const std::function<void()> &write);

class ProgressBar {
public:
    // Shown for images of at least this many pixels.
    static constexpr uint64_t kLargeImagePixels = 4u << 20;

    ProgressBar(uint32_t width, uint32_t height, bool allowed = true, std::string label = "");
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // rows of the height are done.
    void Update(uint32_t rows);
    // Clears the line.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;

    bool shown_;
    std::string label_;
    uint32_t height_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

}  // namespace pngfilter::cli
