// What a viewer shows for rows as the filter delivers them. Every expected
// pixel here is worked out by hand from the rendering rules.
#include "render/renderer.h"

#include <gtest/gtest.h>

#include "module/host_error.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::DeliveredRow;
using pngfilter::host::FilterImageInfo;
using pngfilter::host::HostError;
using pngfilter::host::PixelFormat;
using pngfilter::host::Renderer;
using pngfilter::host::Rgb;

// Only kind, bits, width, flags and transColor vary between cases. The last two default to 0, so a
// case names them only when transparency or alpha rows are what it tests.
FilterImageInfo Info(uint32_t kind, uint32_t bits, uint32_t width, uint32_t flags = 0,
                     uint32_t transColor = 0) {
    FilterImageInfo info;
    info.haveDescriptor = true;
    info.descriptor = {{52, kind, width, 1, width, 1, bits, 1, 72, 72, flags, transColor, 0}};
    return info;
}

// Takes the info by value and returns the changed copy, so a call can wrap Info() directly. An
// empty mask leaves masks as it was, which differs from a mask whose entries are all false: that
// one is still announced.
FilterImageInfo WithPalette(FilterImageInfo info, std::vector<Rgb> palette,
                            std::vector<bool> mask = {}) {
    info.palettes = 1;
    info.palette = std::move(palette);
    if (!mask.empty()) {
        info.masks = 1;
        info.transparent = std::move(mask);
    }
    return info;
}

// One row going in and the pixels expected out. colour holds packed samples, leftmost in the high
// bits, so 0xA0 at 1 bit and width 3 reads 1, 0, 1.
struct Case {
    const char *name;
    FilterImageInfo info;
    Bytes colour;
    Bytes alpha;  // empty: no alpha row
    PixelFormat format;
    Bytes want;
};

std::vector<Case> Cases() {
    std::vector<Rgb> three = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    // An 8-bit sample reaches index 255 at most, so entry 255 alone gets a colour of its own: the
    // case passes only if the last reachable entry survives in a palette of 300.
    std::vector<Rgb> big(300, Rgb{1, 2, 3});
    big[255] = {200, 100, 50};
    // Worked numbers: 4-bit samples 0, 5, 10, 15 times 17 give 0, 85, 170, 255. Of the transparent
    // colour 0x0103 only the low 4 bits count at that sample size, so sample 3 of 0x34 turns
    // transparent and 4 stays opaque. Index 9 lies beyond the three palette entries and its mask,
    // hence opaque black.
    return {
        {"bilevel scaled to 0 and 255",
         Info(4, 1, 3),
         {0xA0},
         {},
         PixelFormat::kGrey,
         {255, 0, 255}},
        {"4-bit grey of a 2-bit file scaled by 17",
         Info(2, 4, 4),
         {0x05, 0xAF},
         {},
         PixelFormat::kGrey,
         {0, 85, 170, 255}},
        {"8-bit grey as it is", Info(2, 8, 2), {7, 200}, {}, PixelFormat::kGrey, {7, 200}},
        {"grey transparent colour",
         Info(2, 8, 2, 8, 7),
         {7, 8},
         {},
         PixelFormat::kRgba,
         {7, 7, 7, 0, 8, 8, 8, 255}},
        {"grey transparent colour at the 4-bit sample size",
         Info(2, 4, 2, 8, 0x0103),
         {0x34},
         {},
         PixelFormat::kRgba,
         {51, 51, 51, 0, 68, 68, 68, 255}},
        {"RGB transparent colour from its low bytes, red lowest",
         Info(16, 24, 2, 8, 0x332211),
         {0x11, 0x22, 0x33, 0x11, 0x22, 0x34},
         {},
         PixelFormat::kRgba,
         {0x11, 0x22, 0x33, 0, 0x11, 0x22, 0x34, 255}},
        {"palette through the palette, beyond it opaque black",
         WithPalette(Info(8, 4, 4), three),
         {0x01, 0x23},
         {},
         PixelFormat::kRgb,
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0}},
        {"palette mask makes entries transparent",
         WithPalette(Info(8, 8, 3, 4), three, {true, false, false}),
         {0, 1, 9},
         {},
         PixelFormat::kRgba,
         {10, 20, 30, 0, 40, 50, 60, 255, 0, 0, 0, 255}},
        {"a mask without transparent entries keeps RGB",
         WithPalette(Info(8, 1, 2, 4), three, {false, false, false}),
         {0x40},
         {},
         PixelFormat::kRgb,
         {10, 20, 30, 40, 50, 60}},
        {"palettes beyond 256 entries",
         WithPalette(Info(8, 8, 1), big),
         {255},
         {},
         PixelFormat::kRgb,
         {200, 100, 50}},
        {"grey with alpha rows",
         Info(2, 8, 2, 0x1020),
         {9, 99},
         {0, 128},
         PixelFormat::kRgba,
         {9, 9, 9, 0, 99, 99, 99, 128}},
        {"RGB with alpha rows",
         Info(16, 24, 1, 0x1001),
         {1, 2, 3},
         {77},
         PixelFormat::kRgba,
         {1, 2, 3, 77}},
    };
}

TEST(Renderer, RendersWhatAViewerShows) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        Renderer renderer(c.info);
        EXPECT_EQ(renderer.Format(), c.format);
        // Checked before rendering because out is sized from RowBytes(); a mismatch ends the whole
        // test, not just this case.
        ASSERT_EQ(renderer.RowBytes(), c.want.size());
        // No expected pixel contains 0xEE, so a byte that Render leaves unwritten shows up as a
        // difference.
        Bytes out(renderer.RowBytes(), 0xEE);
        DeliveredRow row{0,
                         c.colour.data(),
                         c.colour.size(),
                         c.alpha.empty() ? nullptr : c.alpha.data(),
                         c.alpha.size(),
                         c.alpha.empty() ? 0u : 32u};
        renderer.Render(row, out.data());
        EXPECT_EQ(out, c.want);
    }
}

// The constructor itself must throw, before any row is rendered. The four are an unknown kind,
// grey at 2 bits, RGB at 48 bits, and a palette image with the flags of grey alpha rows; the
// failure text shows kind and bits but not those flags.
TEST(Renderer, RefusesKindsTheFilterNeverSends) {
    for (const FilterImageInfo &info :
         {Info(3, 8, 1), Info(2, 2, 1), Info(16, 48, 1), Info(8, 8, 1, 0x1020)}) {
        EXPECT_THROW(Renderer{info}, HostError) << info.Kind() << "/" << info.BitsPerPixel();
    }
}

}  // namespace
}  // namespace hosttest
