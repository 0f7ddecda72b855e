// Glue between the reference decoder and the fake host: PNG files made from
// raw images, and the check that what the fake host recorded is exactly
// what the reference says the host should have received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/reference_decoder.h"

namespace pngtest {

// A bit depth and colour type that PNG allows together.
struct PixelFormat {
    uint8_t bitDepth;
    uint8_t colorType;
};
// All fifteen.
const std::vector<PixelFormat> &AllPixelFormats();
std::string FormatName(const PixelFormat &format);  // e.g. "rgba16"

// Random rows of the given format, with an optional gAMA value.
reference::RawImage RandomImage(const reference::Format &format, uint32_t seed,
                                std::optional<uint32_t> gamma = std::nullopt);

// Signature, IHDR (interlace 1 when the format says so), gAMA when the image
// has a gamma, IDAT chunks of the image data (every filter type in turn, see
// reference::EncodeImageData) and IEND.
std::vector<uint8_t> PngOf(const reference::RawImage &image,
                           const std::vector<size_t> &idatSizes = {});

// Recorded row i of the log (colour row and, for id 109, its alpha row).
reference::DeliveredRow RecordedRow(const OutputLog &out, size_t i);

// Recorded rows from `firstRecorded` on are the expected rows from
// `firstExpected` on, `count` of them (every recorded row from
// `firstRecorded` on when npos); rows of images with alpha came through id
// 109 with the layout of their type.
testing::AssertionResult RowsMatch(const std::vector<reference::DeliveredRow> &expected,
                                   const reference::Format &format, const OutputLog &out,
                                   size_t firstExpected = 0, size_t firstRecorded = 0,
                                   size_t count = std::string::npos);

// The whole image, every row once, in order, then status 2.
testing::AssertionResult DeliveredWhole(const reference::RawImage &image, const OutputLog &out);

// Bytes of a block, copied under a lock.
std::vector<uint8_t> BlockBytes(pngfilter::BlockHandle block);

}  // namespace pngtest
