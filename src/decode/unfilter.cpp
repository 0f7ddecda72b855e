// The four reversals of the PNG row filters, in place, left to right.
#include "decode/unfilter.h"

#include "decode/unfilter_dispatch.h"

namespace pngfilter {

uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
    // p = a + b - c, so |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |a + b - 2c|.
    const int toB = b - c;
    const int toA = a - c;
    const int pa = toB >= 0 ? toB : -toB;
    const int pb = toA >= 0 ? toA : -toA;
    const int sum = toA + toB;
    const int pc = sum >= 0 ? sum : -sum;
    // Selections rather than branches: the outcome is unpredictable.
    const uint8_t bOrC = pb <= pc ? b : c;
    return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
}

void UnfilterSub(uint8_t *row, uint32_t len, uint32_t d) {
    for (uint32_t x = d; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - d]);
}

void UnfilterUp(uint8_t *row, const uint8_t *prior, uint32_t len) {
    if (prior == nullptr) return;
    for (uint32_t x = 0; x < len; ++x) row[x] = static_cast<uint8_t>(row[x] + prior[x]);
}

void UnfilterAverage(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    const uint32_t lead = d < len ? d : len;
    if (prior == nullptr) {
        for (uint32_t x = lead; x < len; ++x)
            row[x] = static_cast<uint8_t>(row[x] + (row[x - d] >> 1));
        return;
    }
    for (uint32_t x = 0; x < lead; ++x) row[x] = static_cast<uint8_t>(row[x] + (prior[x] >> 1));
    for (uint32_t x = lead; x < len; ++x) {
        row[x] = static_cast<uint8_t>(row[x] + ((unsigned{row[x - d]} + prior[x]) >> 1));
    }
}

void UnfilterPaeth(uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    if (prior == nullptr) {  // with a zero row above, Paeth predicts the left byte
        UnfilterSub(row, len, d);
        return;
    }
    const uint32_t lead = d < len ? d : len;
    for (uint32_t x = 0; x < lead; ++x) row[x] = static_cast<uint8_t>(row[x] + prior[x]);
    for (uint32_t x = lead; x < len; ++x) {
        row[x] = static_cast<uint8_t>(row[x] + PaethPredictor(row[x - d], prior[x], prior[x - d]));
    }
}

void UnfilterRow(uint8_t filterType, uint8_t *row, const uint8_t *prior, uint32_t len, uint32_t d) {
    UnfilterRowWith(ChosenUnfilterVariant(), filterType, row, prior, len, d);
}

}  // namespace pngfilter
