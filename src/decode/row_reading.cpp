// Producing one image row: non-interlaced rows here, interlaced ones from
// their Adam7 passes.
#include "decode/row_reading.h"

#include "decode/adam7.h"
#include "decode/decoded_reads.h"
#include "decode/unfilter.h"

namespace pngfilter {

bool IsCopyClass(const StreamState *state) {
    return (state->colorType & 4) != 0 || state->bitDepth == 16 || state->bitDepth == 2;
}

uint32_t ReadPlainRow(StreamState *state) {
    const uint32_t row = state->curRow;
    state->passRow[0] = row;
    const bool firstRow = row == 0;
    // The previous row's snapshot could not be kept: this row cannot be
    // unfiltered correctly.
    if (!firstRow && (state->missingPrevious & 1) != 0) return BREAK_STATUS_NO_ROW;
    if (state->rowBuf == 0 || state->prevRow == 0) return BREAK_STATUS_NO_ROW;

    LockedBlock block(state->rowBuf);
    const uint64_t length = uint64_t{state->rowBytes} + 1;
    if (!ReadDecodedBytes(state, row * length, block.data(), length, false)) {
        return BREAK_STATUS_NO_ROW;
    }
    LockedBlock previous(state->prevRow);
    UnfilterRow(block.data()[0], block.data() + 1, firstRow ? nullptr : previous.data() + 1,
                state->rowBytes, state->pixelBytes);
    return BREAK_STATUS_ROW;
}

uint32_t ReadImageRow(StreamState *state) {
    return state->interlace != 0 ? ReadInterlacedRow(state) : ReadPlainRow(state);
}

}  // namespace pngfilter
