// Adam7: each image row is built from one row of every pass that has pixels
// in it. The passes lie one after another in the decoded stream, so the
// decoder seeks between them instead of holding whole passes.
#include "decode/adam7.h"

#include <cstring>

#include "decode/decoded_reads.h"
#include "decode/previous_rows.h"
#include "decode/row_geometry.h"
#include "decode/row_reading.h"
#include "decode/unfilter.h"

namespace pngfilter {
namespace {

// Passes that contribute to an image row, by row number mod 8; together
// they cover every column.
struct RowClass {
    int count;
    int passes[4];
};
constexpr RowClass kRowClasses[8] = {
    {4, {0, 1, 3, 5}}, {1, {6}}, {2, {4, 5}}, {1, {6}},
    {3, {2, 3, 5}},    {1, {6}}, {2, {4, 5}}, {1, {6}},
};

// Reads and unfilters the next row of the pass into passBuf; nothing else
// changes, so a failed image row can be tried again.
bool ReadPassRow(StreamState *state, int pass) {
    const uint32_t bytes = state->passBytes[pass];
    if (bytes == 0) return true;  // an empty pass has nothing to read
    const uint32_t row = state->passRow[pass];
    const bool firstRow = row == 0;
    if (!PreviousRowThere(state, pass, row)) return false;
    if (row >= PassRowCount(pass, state->height)) return false;  // save point off the pass
    const uint64_t length = uint64_t{bytes} + 1;
    LockedBlock block(state->passBuf[pass]);
    if (!ReadDecodedBytes(state, state->passStart[pass] + row * length, block.data(), length,
                          true)) {
        return false;
    }
    LockedBlock previous(state->passPrev[pass]);
    UnfilterRow(block.data()[0], block.data() + 1, firstRow ? nullptr : previous.data() + 1, bytes,
                state->pixelBytes);
    return true;
}

uint8_t MapNibbles(uint8_t byte, const uint8_t *gamma16) {
    return static_cast<uint8_t>(gamma16[byte >> 4] << 4 | gamma16[byte & 15]);
}

// Pass 7 holds every pixel of an odd image row.
void CopyOddRow(uint8_t *target, const uint8_t *source, uint32_t bytes, uint32_t bitsPerPixel,
                const uint8_t *gamma16, const uint8_t *gamma256) {
    if (bitsPerPixel >= 8 && gamma256 != nullptr) {
        for (uint32_t x = 0; x < bytes; ++x) target[x] = gamma256[source[x]];
    } else if (bitsPerPixel == 4 && gamma16 != nullptr) {
        for (uint32_t x = 0; x < bytes; ++x) target[x] = MapNibbles(source[x], gamma16);
    } else {
        std::memcpy(target, source, bytes);
    }
}

template <uint32_t N>
void PlacePixels(uint8_t *target, const uint8_t *source, uint64_t first, uint64_t step,
                 uint32_t width) {
    for (uint64_t column = first; column < width; column += step, source += N) {
        std::memcpy(target + column * N, source, N);
    }
}

}  // namespace

void ScatterPassRow(uint8_t *target, const uint8_t *source, uint32_t bitsPerPixel, int pass,
                    uint32_t width, const uint8_t *gamma16, const uint8_t *gamma256) {
    const uint64_t first = kAdam7[pass].firstColumn;
    const uint64_t step = kAdam7[pass].columnStep;
    if (bitsPerPixel < 8) {
        const uint32_t perByte = 8 / bitsPerPixel;
        const unsigned mask = (1u << bitsPerPixel) - 1;
        const uint8_t *map = bitsPerPixel == 4 ? gamma16 : nullptr;
        uint64_t k = 0;
        for (uint64_t column = first; column < width; column += step, ++k) {
            const unsigned shiftIn = 8 - bitsPerPixel * (1 + k % perByte);
            unsigned sample = (source[k / perByte] >> shiftIn) & mask;
            if (map != nullptr) sample = map[sample];
            const unsigned shiftOut = 8 - bitsPerPixel * (1 + column % perByte);
            target[column / perByte] =
                static_cast<uint8_t>(target[column / perByte] | sample << shiftOut);
        }
        return;
    }
    const uint32_t pixelBytes = bitsPerPixel / 8;
    if (gamma256 == nullptr) {
        switch (pixelBytes) {  // whole pixels of a known size copy fastest
            case 1: return PlacePixels<1>(target, source, first, step, width);
            case 2: return PlacePixels<2>(target, source, first, step, width);
            case 3: return PlacePixels<3>(target, source, first, step, width);
            case 4: return PlacePixels<4>(target, source, first, step, width);
            case 6: return PlacePixels<6>(target, source, first, step, width);
            case 8: return PlacePixels<8>(target, source, first, step, width);
        }
    }
    const uint8_t *in = source;
    for (uint64_t column = first; column < width; column += step, in += pixelBytes) {
        uint8_t *out = target + column * pixelBytes;
        if (gamma256 != nullptr) {
            for (uint32_t j = 0; j < pixelBytes; ++j) out[j] = gamma256[in[j]];
        } else {
            std::memcpy(out, in, pixelBytes);
        }
    }
}

uint32_t ReadInterlacedRow(StreamState *state) {
    const RowClass &rowClass = kRowClasses[state->curRow % 8];
    for (int n = 0; n < rowClass.count; ++n) {
        if (!ReadPassRow(state, rowClass.passes[n])) return BREAK_STATUS_NO_ROW;
    }

    // Palette indices are never mapped; grey and colour samples are when the
    // file has a gAMA chunk.
    const bool mapped = state->gamaPos != 0 && (state->colorType & 1) == 0;
    const uint8_t *gamma16 = mapped ? state->gamma16 : nullptr;
    const uint8_t *gamma256 = mapped ? state->gamma256 : nullptr;
    const uint32_t bits = BitsPerPixel(state);
    {
        LockedBlock row(state->rowBuf);
        uint8_t *target = row.data() + 1;
        if (state->curRow % 2 == 1) {
            LockedBlock pass(state->passBuf[6]);
            CopyOddRow(target, pass.data() + 1, state->passBytes[6], bits, gamma16, gamma256);
        } else {
            std::memset(target, 0, state->rowBytes);
            for (int n = 0; n < rowClass.count; ++n) {
                const int pass = rowClass.passes[n];
                if (state->passBytes[pass] == 0) continue;
                LockedBlock source(state->passBuf[pass]);
                ScatterPassRow(target, source.data() + 1, bits, pass, state->width, gamma16,
                               gamma256);
            }
        }
    }

    // Every pass row succeeded: only now do the passes move on.
    for (int n = 0; n < rowClass.count; ++n) {
        const int pass = rowClass.passes[n];
        KeepPassRow(state, pass);
        ++state->passRow[pass];
    }
    return BREAK_STATUS_ROW;
}

}  // namespace pngfilter
