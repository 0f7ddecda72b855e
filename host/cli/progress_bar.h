// A one-line progress bar on standard error, shown only when standard error
// is a terminal and the image is large.
#pragma once

#include <cstdint>

namespace pngfilter::cli {

class ProgressBar {
public:
    // Shown for images of at least this many pixels.
    static constexpr uint64_t kLargeImagePixels = 4u << 20;

    ProgressBar(uint32_t width, uint32_t height);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // rows of the height are done.
    void Update(uint32_t rows);
    // Clears the line.
    void Finish();

private:
    bool shown_;
    bool drawn_ = false;
    uint32_t height_;
    int lastPercent_ = -1;
};

}  // namespace pngfilter::cli
