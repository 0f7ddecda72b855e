// Reversal of the PNG row filters. row is the row's first byte (after the
// filter-type byte); prior the previous row's first byte, or null for the
// first row of an image or pass (every prior byte then counts as 0). len is
// the row's length and d the filter distance (bytes per whole pixel, >= 1).
// row and prior must not overlap.
#pragma once

#include <cstdint>

namespace pngfilter {

enum FilterType : uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

void UnfilterSub(uint8_t *row, uint32_t len, uint32_t d);
void UnfilterUp(uint8_t *row, const uint8_t *prior, uint32_t len);
void UnfilterAverage(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);
void UnfilterPaeth(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);

// Dispatches on the filter-type byte; types 0 and 5..255 leave the row alone.
void UnfilterRow(uint8_t filterType, uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d);

// The Paeth predictor, decided by comparisons only.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

}  // namespace pngfilter
