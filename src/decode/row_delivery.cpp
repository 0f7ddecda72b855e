// One turn of a read call.
#include "decode/row_delivery.h"

#include "decode/previous_rows.h"
#include "decode/row_reading.h"
#include "decode/sample_conversion.h"
#include "decode/unfilter_dispatch.h"
#include "filter/output_routines.h"

namespace pngfilter {
namespace {

// Alpha to its own row, 16-bit samples to their high byte, 2-bit samples to
// 4 bits, in this order; then the row goes to the host.
void ConvertAndDeliver(StreamState *state, uint8_t *row, BlockHandle alphaBlock) {
    LockedBlock alpha(alphaBlock);
    if (alphaBlock != 0) {
        SplitAlphaWith(ChosenUnfilterVariant(), row, alpha.data(), state->width, state->bitDepth,
                       state->colorType);
    }
    if (state->bitDepth == 16) {
        Reduce16To8(row, (state->colorType & 3) == 2 ? 3 * state->width : state->width);
    } else if (state->bitDepth == 2) {
        Widen2To4(row, state->width, state->colorType == 3);
    }
    if (alphaBlock != 0) {
        const uint32_t layout = state->colorType == 4 ? ALPHA_LAYOUT_GREY : ALPHA_LAYOUT_RGB;
        OutScanLineAlpha(state, row, alpha.data(), layout);
    } else {
        OutScanLine(state, row);
    }
}

// The alpha row's block, allocated by the first turn that needs it and
// released with the stream, in a field the image's kind leaves unused: a
// non-interlaced image has no pass rows, and an interlaced one unfilters
// against its passes' previous rows only (its prevRow, at least a row long,
// is never read).
BlockHandle AlphaRow(StreamState *state) {
    if (state->interlace != 0) return state->prevRow;
    if (state->passBuf[0] == 0) state->passBuf[0] = AllocBlock(kBlockMovable, state->width);
    return state->passBuf[0];
}

}  // namespace

uint16_t DeliverNextRow(StreamState *state) {
    if (state->curRow >= state->height)
        return static_cast<uint16_t>(OutBreak(state, BREAK_STATUS_NO_ROW));

    // The alpha block comes first, so that a failed allocation changes nothing.
    BlockHandle alphaBlock = 0;
    if (state->colorType & 4) {
        alphaBlock = AlphaRow(state);
        if (alphaBlock == 0) return static_cast<uint16_t>(OutBreak(state, BREAK_STATUS_NO_ROW));
    }

    const uint32_t status = ReadImageRow(state);
    if (status == BREAK_STATUS_ROW) {
        const bool plain = state->interlace == 0;
        if (plain) KeepPlainRowBeforeConversion(state);
        ++state->curRow;
        {
            LockedBlock row(state->rowBuf);
            ConvertAndDeliver(state, row.data() + 1, alphaBlock);
        }
        if (plain) HandOverPlainRow(state);
    }
    return static_cast<uint16_t>(OutBreak(state, status));
}

}  // namespace pngfilter
