#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace pngfilter::cli {

ProgressBar::ProgressBar(uint32_t width, uint32_t height)
    : shown_(::isatty(STDERR_FILENO) == 1 &&
             static_cast<uint64_t>(width) * height >= kLargeImagePixels),
      height_(height) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(uint32_t rows) {
    if (!shown_ || height_ == 0) {
        return;
    }
    int percent = static_cast<int>(static_cast<uint64_t>(rows) * 100 / height_);
    if (percent == lastPercent_) {
        return;
    }
    lastPercent_ = percent;
    constexpr int kCells = 40;
    int filled = percent * kCells / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kCells - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%% row %u of %u", bar.c_str(), percent, rows, height_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace pngfilter::cli
