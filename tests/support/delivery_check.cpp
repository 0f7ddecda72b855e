/*
 * Builds PNG files from reference images and compares what the fake host logged with what the
 * reference decoder predicts. A test makes random rows, encodes them with PngOf, runs the filter
 * over the file and passes the log to DeliveredWhole or RowsMatch. DeliveredWhole checks the row
 * count and the break statuses, then leaves the contents to RowsMatch. That takes separate start
 * indexes for expected and recorded rows, so part of an image can be checked too.
 */
#include "support/delivery_check.h"

#include <algorithm>

#include "platform/memory_blocks.h"
#include "support/png_builder.h"

namespace pngtest {

namespace ref = reference;

const std::vector<PixelFormat> &AllPixelFormats() {
    static const std::vector<PixelFormat> formats = {
        {1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2}, {1, 3},
        {2, 3}, {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6},
    };
    return formats;
}

// Indexed by colour type. PNG has no types 1 and 5, so empty names keep their places; {2, 3} gives
// "palette2".
std::string FormatName(const PixelFormat &format) {
    static const char *names[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return names[format.colorType] + std::to_string(format.bitDepth);
}

ref::RawImage RandomImage(const ref::Format &format, uint32_t seed, std::optional<uint32_t> gamma) {
    ref::RawImage image;
    image.format = format;
    image.rows = ref::RandomRows(format, seed);
    image.gamma = gamma;
    return image;
}

std::vector<uint8_t> PngOf(const ref::RawImage &image, const std::vector<size_t> &idatSizes) {
    const ref::Format &f = image.format;
    PngBuilder png;
    png.Ihdr({.width = f.width,
              .height = f.height,
              .bitDepth = f.bitDepth,
              .colorType = f.colorType,
              .interlace = uint8_t(f.interlaced ? 1 : 0)});
    // PNG requires gAMA ahead of both PLTE and the image data, so this order matters.
    if (image.gamma) png.Chunk("gAMA", Be32(*image.gamma));
    if (f.colorType == 3) {
        Bytes palette;
        // Entry n is (3n, 3n+1, 3n+2) modulo 256: entry 86 starts at 258 and becomes (2, 3, 4).
        for (int i = 0; i < 256 * 3; ++i) palette.push_back(uint8_t(i));
        png.Chunk("PLTE", palette);
    }
    png.ImageData(ref::EncodeImageData(image.rows, f), 6, idatSizes).Iend();
    return png.Build();
}

ref::DeliveredRow RecordedRow(const OutputLog &out, size_t i) {
    ref::DeliveredRow row;
    row.colour = out.rows[i];
    // Alpha rows are recorded only for id 109, in step with the rows of an
    // image with alpha.
    if (i < out.alpha.size()) row.alpha = out.alpha[i];
    return row;
}

testing::AssertionResult RowsMatch(const std::vector<ref::DeliveredRow> &expected,
                                   const ref::Format &format, const OutputLog &out,
                                   size_t firstExpected, size_t firstRecorded, size_t count) {
    // Without a count, takes all rows recorded from firstRecorded on. A start past the end of the
    // log gives 0 and not a wrapped difference, and the size check further down then reports the
    // short log.
    if (count == std::string::npos) {
        count = out.rows.size() > firstRecorded ? out.rows.size() - firstRecorded : 0;
    }
    // This check and the next one keep the indexes used in the loop within both lists.
    if (firstExpected + count > expected.size()) {
        return testing::AssertionFailure()
               << ref::Describe(format) << ": " << count << " rows from image row " << firstExpected
               << ", the image has " << expected.size();
    }
    if (out.rows.size() < firstRecorded + count) {
        return testing::AssertionFailure() << ref::Describe(format) << ": " << out.rows.size()
                                           << " rows recorded, want " << firstRecorded + count;
    }
    // Bit 2 of the colour type marks an alpha channel; types 4 and 6 have it.
    bool alpha = (format.colorType & 4) != 0;
    if (alpha && out.alpha.size() != out.rows.size()) {
        return testing::AssertionFailure() << ref::Describe(format) << ": " << out.alpha.size()
                                           << " alpha rows for " << out.rows.size() << " rows";
    }
    if (!alpha && !out.alpha.empty()) {
        return testing::AssertionFailure() << ref::Describe(format) << ": alpha rows delivered";
    }
    uint32_t layout = format.colorType == 4 ? ALPHA_LAYOUT_GREY : ALPHA_LAYOUT_RGB;
    for (size_t i = 0; i < count; ++i) {
        std::string why;
        if (!ref::SameDeliveredRow(expected[firstExpected + i], RecordedRow(out, firstRecorded + i),
                                   format, &why)) {
            return testing::AssertionFailure()
                   << ref::Describe(format) << ": image row " << firstExpected + i << ": " << why;
        }
        // layouts grows together with alpha, so the alpha count checked above also covers this
        // index.
        if (alpha && out.layouts[firstRecorded + i] != layout) {
            return testing::AssertionFailure()
                   << ref::Describe(format) << ": image row " << firstExpected + i << ": layout "
                   << out.layouts[firstRecorded + i];
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult DeliveredWhole(const ref::RawImage &image, const OutputLog &out) {
    const ref::Format &f = image.format;
    if (out.rows.size() != f.height) {
        return testing::AssertionFailure()
               << ref::Describe(f) << ": " << out.rows.size() << " rows delivered";
    }
    size_t rowStatuses =
        std::count(out.breakStatuses.begin(), out.breakStatuses.end(), uint32_t{BREAK_STATUS_ROW});
    // Counting the row breaks finds one that is missing or doubled even when the number of rows is
    // right. The empty test has to come before back(), which needs at least one element.
    if (rowStatuses != f.height || out.breakStatuses.empty() ||
        out.breakStatuses.back() != BREAK_STATUS_NO_ROW) {
        return testing::AssertionFailure()
               << ref::Describe(f) << ": " << rowStatuses << " breaks with status 8, last status "
               << (out.breakStatuses.empty() ? -1 : int(out.breakStatuses.back()));
    }
    return RowsMatch(ref::ExpectedDelivery(image), f, out);
}

std::vector<uint8_t> BlockBytes(pngfilter::BlockHandle block) {
    // Handle 0 stands for no block and gives an empty result without taking a lock.
    if (block == 0) return {};
    pngfilter::LockedBlock locked(block);
    // The copy is made while `locked` is still in scope, so the returned bytes do not depend on
    // the lock.
    return std::vector<uint8_t>(locked.data(), locked.data() + pngfilter::BlockSize(block));
}

}  // namespace pngtest
