// Colour to grey as users of libpng get it (png_set_rgb_to_gray with the
// default weights 6968, 23434 and 2366 of 32768): on the samples as stored,
// truncated, when the file's gamma is about 1; else in linear light through
// tables made from the file's gamma as libpng makes them. Equal red, green and
// blue stay that value.
#pragma once

#include <array>
#include <cstdint>

namespace pngfilter::host {

class Luma {
public:
    // fileGamma: the gamma times 100000 (gAMA, 45455 for sRGB), 0 for none.
    explicit Luma(uint32_t fileGamma = 0);

    uint8_t operator()(uint8_t red, uint8_t green, uint8_t blue) const {
        if (red == green && red == blue) {
            return red;
        }
        if (!linear_) {
            return static_cast<uint8_t>((kRed * red + kGreen * green + kBlue * blue) >> 15);
        }
        uint32_t sum = kRed * toLinear_[red] + kGreen * toLinear_[green] + kBlue * toLinear_[blue];
        return fromLinear_[(sum + 16384) >> 15];
    }

private:
    static constexpr uint32_t kRed = 6968, kGreen = 23434, kBlue = 2366;
    bool linear_ = false;
    std::array<uint8_t, 256> toLinear_{};
    std::array<uint8_t, 256> fromLinear_{};
};

}  // namespace pngfilter::host
