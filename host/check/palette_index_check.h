// Palette indices beyond the PLTE chunk's entries: PNG makes such an index an
// error. Judged on the rows the filter delivers (indices of 1, 4 or 8 bits,
// 2-bit ones widened to 4), so that the image data need not be unfiltered
// twice.
#pragma once

#include <cstdint>
#include <string>

#include "module/output_collector.h"

namespace pngfilter::host {

// What is wrong with the row, empty when every index is below entries (the
// PLTE chunk's), and for images of other kinds.
std::string PaletteIndexProblem(const FilterImageInfo &info, uint32_t entries,
                                const DeliveredRow &row);

}  // namespace pngfilter::host
