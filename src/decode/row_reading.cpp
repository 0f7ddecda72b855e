// Producing one image row: non-interlaced rows here, interlaced ones from
// their Adam7 passes.
#include "decode/row_reading.h"

#include "decode/adam7.h"
#include "decode/decoded_reads.h"
#include "decode/previous_rows.h"
#include "decode/unfilter.h"

namespace pngfilter {

// Produces image row curRow in rowBuf, behind its filter byte: interlaced images go to
// ReadInterlacedRow, others are read at curRow times the row length and unfiltered against
// prevRow.
uint32_t ReadPlainRow(StreamState *state) {
    const uint32_t row = state->curRow;
    state->passRow[0] = row;
    const bool firstRow = row == 0;
    if (!PreviousRowThere(state, 0, row)) return BREAK_STATUS_NO_ROW;

    LockedBlock block(state->rowBuf);
    const uint64_t length = uint64_t{state->rowBytes} + 1;
    // length counts the filter byte, so with rowBytes 100 row 3 starts at 303; being 64-bit, it
    // keeps the product from wrapping.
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
