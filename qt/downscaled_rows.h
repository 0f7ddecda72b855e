// A smaller image made while the rows arrive, so that a thumbnail of a huge
// image costs the thumbnail and two rows of sums, never the whole image.
// Each target pixel is the mean of the source area it covers, source pixels
// on its edges counted by the part that falls inside (area averaging, as
// Qt's smooth scaling does when it shrinks). Pixels with alpha are averaged
// premultiplied, so that the colour of transparent pixels does not bleed.
// The target keeps the format the image has unscaled (pixel_layout.h).
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

namespace pngfilter_qt {

class DownscaledRows {
public:
    // Source rows of width pixels, height rows, 1 byte a pixel (grey) or 4
    // (red, green, blue, alpha) into target, which must be no larger in
    // either direction and not empty.
    DownscaledRows(uint32_t width, uint32_t height, int channels, QImage *target);

    // Source rows in order from the top, y = 0 first.
    void AddRow(uint32_t y, const unsigned char *row);

private:
    void SumRow(const unsigned char *row);
    void EmitRow(const std::vector<double> &sums);

    uint64_t width_, height_;  // of the source
    uint64_t target_width_, target_height_;
    int channels_;  // 1 or 4
    QImage *target_;
    std::vector<double> row_sums_;  // the source row summed across, per target pixel
    std::vector<double> current_;   // the target row being filled
    std::vector<double> next_;      // the one below it, which the same row reaches
    uint64_t current_row_ = 0;
};

}  // namespace pngfilter_qt
