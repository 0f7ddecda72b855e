/*
 * Composes a progress line that fits the terminal and draws it on standard error, one line being
 * shared by the bars of the whole process. Update claims the line for its bar if no other holds it
 * and has ProgressLine make the text; Finish, which the destructor also calls, gives the line up.
 * Who holds it and whether it is on the screen are kept under lineMutex, which
 * WriteAroundProgressLine takes as well.
 */
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "interrupt_cleanup.h"

namespace pngfilter::cli {
namespace {

int TerminalColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char *columns = std::getenv("COLUMNS");
    int value = columns != nullptr ? std::atoi(columns) : 0;
    return value > 0 ? value : 80;
}

std::string Duration(double seconds) {
    // Rounded to the nearest second: 59.5 reads 1:00, and 3725 reads 1:02:05.
    long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string Rate(double rowsPerSecond) {
    char text[32];
    if (rowsPerSecond >= 10000) {
        std::snprintf(text, sizeof text, "%.0fk", rowsPerSecond / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.0f", rowsPerSecond);
    }
    return text;
}

// The one progress line of the process: who holds it, and whether it shows.
std::mutex lineMutex;
// Compared by address, never dereferenced. It stays set when ClearLine wipes the line, so the
// holder draws again at its next update.
const ProgressBar *lineOwner = nullptr;
bool lineDrawn = false;

// With lineMutex held.
void ClearLine() {
    if (lineDrawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        lineDrawn = false;
        SetProgressLineShown(false);
    }
}

}  // namespace

// write runs with lineMutex held, so it must not update, finish or destroy a bar, or call this
// function again: the mutex is not recursive.
void WriteAroundProgressLine(const std::function<void()> &write) {
    std::lock_guard<std::mutex> lock(lineMutex);
    ClearLine();
    write();
    if (lineOwner != nullptr) {
        std::fflush(stdout);  // before the bar draws its line again
    }
}

std::string ProgressLine(const ProgressFigures &figures, int columns, const std::string &label) {
    const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    // Widened to 64 bits because rows * 100 can pass 2^32. The division rounds down, so 999 of
    // 1000 rows is still 99%.
    int percent =
        figures.height == 0 ? 100 : static_cast<int>(uint64_t{figures.rows} * 100 / figures.height);
    std::string head = std::to_string(percent) + "%";
    // Optional parts, the first to go first as the terminal narrows.
    std::string rows =
        " row " + std::to_string(figures.rows) + " of " + std::to_string(figures.height);
    std::string rate, left;
    if (figures.rowsPerSecond > 0) {
        rate = ", " + Rate(figures.rowsPerSecond) + " rows/s";
        left = ", " + Duration((figures.height - figures.rows) / figures.rowsPerSecond) + " left";
    }
    std::string name = label.empty() ? "" : label + " ";
    auto compose = [&] { return name + head + rows + rate + left; };
    std::string text = compose();
    // With 250 of 1000 rows done at 50 rows/s and no label, the text has 41 characters; in 40
    // columns (room 39) the row count goes, and the remaining 25 fit.
    for (std::string *part : {&rows, &rate, &left, &name}) {
        if (text.size() > room) {
            part->clear();
            text = compose();
        }
    }
    if (text.size() > room) {
        return text.substr(0, room);
    }
    // The bar takes what is left, up to 40 cells, when it has at least 5.
    constexpr size_t kMaxCells = 40;
    constexpr size_t kMinCells = 5;
    size_t spare = room - text.size();
    // The 3 are the two brackets and the space after them. In the example above 14 are spare,
    // which gives 11 cells, 11 * 25 / 100 = 2 of them filled.
    if (spare >= kMinCells + 3) {
        size_t cells = std::min(kMaxCells, spare - 3);
        size_t filled = cells * static_cast<size_t>(percent) / 100;
        std::string bar = "[";
        bar.append(filled, '#').append(cells - filled, '.').append("] ").append(text);
        text = std::move(bar);
    }
    return text;
}

ProgressBar::ProgressBar(uint32_t width, uint32_t height, bool allowed, std::string label)
    : shown_(allowed && ::isatty(STDERR_FILENO) == 1 &&
             static_cast<uint64_t>(width) * height >= kLargeImagePixels),
      label_(std::move(label)),
      height_(height),
      start_(Clock::now()) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(uint32_t rows) {
    if (!shown_ || height_ == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(lineMutex);
    if (lineOwner == nullptr) {
        lineOwner = this;
    } else if (lineOwner != this) {
        return;
    }
    // Ten lines a second at most; a line per row would cost more than it tells.
    Clock::time_point now = Clock::now();
    // The last row is drawn however recent the previous line, and so is the first update after the
    // line was cleared.
    if (lineDrawn && now - lastDraw_ < std::chrono::milliseconds(100) && rows < height_) {
        return;
    }
    lastDraw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    ProgressFigures figures{rows, height_, seconds >= 0.5 ? rows / seconds : 0};
    std::string line = "\r";
    line.append(ProgressLine(figures, TerminalColumns(), label_)).append("\033[K");
    // Set before the line is written, and unset by ClearLine only after erasing it, so the flag
    // covers the whole time the line may be visible.
    SetProgressLineShown(true);
    lineDrawn = true;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    std::lock_guard<std::mutex> lock(lineMutex);
    if (lineOwner == this) {
        ClearLine();
        lineOwner = nullptr;
    }
}

}  // namespace pngfilter::cli
