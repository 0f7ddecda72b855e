// unfilterbench: MB/s of each instruction-set variant of the module's filter
// reversals, by filter type and pixel size, on rows of random bytes (the
// routines have no data-dependent branches). Each row is reversed against
// the one above it, as in an image; variants run interleaved, the median of
// the repetitions is printed.
//
//   unfilterbench [--row-bytes N] [--rows N] [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/unfilter.h"
#include "decode/unfilter_dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using pngfilter::UnfilterVariant;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t rowBytes = 12000;
    uint32_t rows = 100;
    int reps = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const auto value = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        if (option == "--row-bytes") {
            rowBytes = value;
        } else if (option == "--rows") {
            rows = value;
        } else if (option == "--reps") {
            reps = static_cast<int>(value);
        } else {
            std::fprintf(stderr, "unfilterbench: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    std::vector<UnfilterVariant> variants;
    for (UnfilterVariant v : pngfilter::kEveryUnfilterVariant) {
        if (pngfilter::UnfilterVariantRuns(v)) variants.push_back(v);
    }
    std::mt19937 random(1);
    std::vector<uint8_t> filtered(size_t{rowBytes} * rows);
    for (uint8_t &b : filtered) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> image(filtered.size());

    std::printf("MB/s, %u rows of %u bytes, median of %d; chosen variant: %s\n\n", rows, rowBytes,
                reps, pngfilter::UnfilterVariantName(pngfilter::ChosenUnfilterVariant()));
    std::printf("| filter | bytes/pixel |");
    for (UnfilterVariant v : variants) std::printf(" %s |", pngfilter::UnfilterVariantName(v));
    std::printf("\n|---|---:|");
    for (size_t i = 0; i < variants.size(); ++i) std::printf("---:|");
    std::printf("\n");
    static const char *const kNames[] = {"", "Sub", "Up", "Average", "Paeth"};
    for (uint8_t type = 1; type <= 4; ++type) {
        for (uint32_t d : {1u, 2u, 3u, 4u, 6u, 8u}) {
            if (type == 2 && d != 1) continue;  // Up does not depend on the pixel size
            std::vector<std::vector<double>> seconds(variants.size());
            for (int rep = 0; rep < reps + 1; ++rep) {
                for (size_t k = 0; k < variants.size(); ++k) {
                    const size_t v = (k + static_cast<size_t>(rep)) % variants.size();
                    std::memcpy(image.data(), filtered.data(), image.size());
                    const auto start = Clock::now();
                    const uint8_t *prior = nullptr;
                    for (uint32_t y = 0; y < rows; ++y) {
                        uint8_t *row = image.data() + size_t{y} * rowBytes;
                        pngfilter::UnfilterRowWith(variants[v], type, row, prior, rowBytes, d);
                        prior = row;
                    }
                    const double s = std::chrono::duration<double>(Clock::now() - start).count();
                    if (rep > 0) seconds[v].push_back(s);
                }
            }
            std::printf("| %s | %u |", kNames[type], d);
            for (auto &s : seconds) {
                std::printf(" %.0f |", static_cast<double>(image.size()) / Median(s) / 1e6);
            }
            std::printf("\n");
        }
    }
    return 0;
}
