/*
 * Unpacks each pixel's index from a delivered row and reports the first that has no palette entry,
 * leaving other image kinds and depths alone.
 */
#include "check/palette_index_check.h"

namespace pngfilter::host {

std::string PaletteIndexProblem(const FilterImageInfo &info, uint32_t entries,
                                const DeliveredRow &row) {
    const uint32_t bits = info.BitsPerPixel();
    if (info.Kind() != IMAGE_KIND_PALETTE || (bits != 1 && bits != 4 && bits != 8)) {
        return "";
    }
    const uint32_t width = info.Width();
    for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is in the highest bits: at 4 bits x = 5 is the low half of byte 2, at
        // 1 bit x = 10 is bit 5 of byte 1.
        uint32_t index = bits == 8   ? row.colour[x]
                         : bits == 4 ? (row.colour[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15u
                                     : (row.colour[x >> 3] >> (7 - (x & 7))) & 1u;
        if (index >= entries) {
            return "row " + std::to_string(row.index) + " holds palette index " +
                   std::to_string(index) + " at column " + std::to_string(x) + ", beyond the " +
                   std::to_string(entries) + " entries of the PLTE chunk (PNG makes that an error)";
        }
    }
    return "";
}

}  // namespace pngfilter::host
