#include "downscaled_rows.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace pngfilter_qt {

// In units of 1 / (source size * target size): a source pixel spans target
// size units, a target pixel source size units, so each source pixel
// overlaps one target pixel or two, and a target pixel's weights add up to
// the source size.

DownscaledRows::DownscaledRows(uint32_t width, uint32_t height, int channels, QImage *target)
    : width_(width),
      height_(height),
      target_width_(uint64_t(target->width())),
      target_height_(uint64_t(target->height())),
      channels_(channels),
      target_(target),
      row_sums_(target_width_ * 4),
      current_(target_width_ * 4),
      next_(target_width_ * 4) {}

void DownscaledRows::SumRow(const unsigned char *row) {
    std::fill(row_sums_.begin(), row_sums_.end(), 0.0);
    for (uint64_t x = 0; x < width_; ++x) {
        const uint64_t begin = x * target_width_;
        const uint64_t j = begin / width_;
        const uint64_t first = std::min((j + 1) * width_, begin + target_width_) - begin;
        const uint64_t second = target_width_ - first;
        double value[4];
        if (channels_ == 1) {
            value[0] = row[x];
        } else {
            // Premultiplied: colour times alpha, divided by the alpha sum when emitted.
            const unsigned char *p = row + x * 4;
            const double alpha = p[3];
            value[0] = p[0] * alpha;
            value[1] = p[1] * alpha;
            value[2] = p[2] * alpha;
            value[3] = alpha;
        }
        for (int c = 0; c < channels_; ++c) {
            row_sums_[j * 4 + c] += value[c] * double(first);
            if (second != 0) row_sums_[(j + 1) * 4 + c] += value[c] * double(second);
        }
    }
}

void DownscaledRows::AddRow(uint32_t y, const unsigned char *row) {
    SumRow(row);
    const uint64_t begin = uint64_t(y) * target_height_;
    const uint64_t end = begin + target_height_;
    const uint64_t first = std::min((current_row_ + 1) * height_, end) - begin;
    const uint64_t second = target_height_ - first;
    for (size_t i = 0; i < row_sums_.size(); ++i) {
        current_[i] += row_sums_[i] * double(first);
        if (second != 0) next_[i] += row_sums_[i] * double(second);
    }
    if ((current_row_ + 1) * height_ <= end) {
        EmitRow(current_);
        current_.swap(next_);
        std::fill(next_.begin(), next_.end(), 0.0);
        ++current_row_;
    }
}

void DownscaledRows::EmitRow(const std::vector<double> &sums) {
    if (current_row_ >= target_height_) return;
    const double area = double(width_) * double(height_);
    auto level = [](double v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
    const int y = int(current_row_);
    for (uint64_t j = 0; j < target_width_; ++j) {
        const double *s = &sums[j * 4];
        const int x = int(j);
        if (channels_ == 1) {
            target_->scanLine(y)[x] = uchar(level(s[0] / area));
        } else if (s[3] == 0) {
            target_->setPixel(x, y, qRgba(0, 0, 0, 0));
        } else {
            // Back from premultiplied: the colour sums weighed by alpha over
            // the alpha sum.
            target_->setPixel(x, y,
                              qRgba(level(s[0] / s[3]), level(s[1] / s[3]), level(s[2] / s[3]),
                                    level(s[3] / area)));
        }
    }
}

}  // namespace pngfilter_qt
