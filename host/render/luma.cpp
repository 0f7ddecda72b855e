#include "render/luma.h"

#include <cmath>

namespace pngfilter::host {
namespace {

constexpr int64_t kUnit = 100000;  // gamma 1.0 in the file's fixed point
constexpr int64_t kThreshold = 5000;

bool Significant(int64_t gamma) {
    return gamma < kUnit - kThreshold || gamma > kUnit + kThreshold;
}

// 1 / gamma in the same fixed point, rounded; 0 when it does not fit.
int64_t Reciprocal(int64_t gamma) {
    double r = std::floor(1e10 / static_cast<double>(gamma) + .5);
    return r <= 2147483647. && r >= -2147483648. ? static_cast<int64_t>(r) : 0;
}

void Table(std::array<uint8_t, 256> &table, int64_t gamma) {
    for (int i = 0; i < 256; ++i) {
        if (!Significant(gamma) || i == 0 || i == 255) {
            table[i] = static_cast<uint8_t>(i);
        } else {
            table[i] = static_cast<uint8_t>(
                std::floor(255 * std::pow(i / 255., static_cast<double>(gamma) * .00001) + .5));
        }
    }
}

}  // namespace

Luma::Luma(uint32_t fileGamma) {
    if (fileGamma == 0 || !Significant(fileGamma)) {
        return;
    }
    // The screen is taken to match the file (screen gamma 1 / file gamma):
    // into linear light with 1 / gamma, back with 1 / screen gamma.
    int64_t screen = Reciprocal(fileGamma);
    if (screen == 0) {
        return;
    }
    linear_ = true;
    Table(toLinear_, Reciprocal(fileGamma));
    Table(fromLinear_, Reciprocal(screen));
}

}  // namespace pngfilter::host
