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
// 4 bits, in this order, from `in` into `out` (the same row, or a block of its
// own); then `out` goes to the host.
void ConvertAndDeliver(StreamState *state, const uint8_t *in, uint8_t *out,
                       BlockHandle alphaBlock) {
    LockedBlock alpha(alphaBlock);
    if (alphaBlock != 0) {
        SplitAlphaWith(ChosenUnfilterVariant(), in, out, alpha.data(), state->width,
                       state->bitDepth, state->colorType);
        in = out;
    }
    if (state->bitDepth == 16) {
        Reduce16To8(in, out, (state->colorType & 3) == 2 ? 3 * state->width : state->width);
    } else if (state->bitDepth == 2) {
        Widen2To4(in, out, state->width, state->colorType == 3);
    }
    if (alphaBlock != 0) {
        const uint32_t layout = state->colorType == 4 ? ALPHA_LAYOUT_GREY : ALPHA_LAYOUT_RGB;
        OutScanLineAlpha(state, out, alpha.data(), layout);
    } else {
        OutScanLine(state, out);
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

// The block a converted non-interlaced row is written to, so that the row as
// unfiltered stays whole and becomes the previous row without a copy; as
// large as the row block (2-bit rows double), allocated by the first turn
// that needs it, in passPrev[0], which such an image leaves unused.
BlockHandle ConvertedRow(StreamState *state) {
    if (state->passPrev[0] == 0) {
        const uint64_t bytes =
            state->bitDepth == 2 ? 2 * uint64_t{state->rowBytes} : state->rowBytes;
        state->passPrev[0] = AllocBlock(kBlockMovable, bytes + 1);
    }
    return state->passPrev[0];
}

}  // namespace

uint16_t DeliverNextRow(StreamState *state) {
    if (state->curRow >= state->height)
        return static_cast<uint16_t>(OutBreak(state, BREAK_STATUS_NO_ROW));

    // The blocks come first, so that a failed allocation changes nothing.
    const bool plain = state->interlace == 0;
    BlockHandle alphaBlock = 0;
    if (state->colorType & 4) {
        alphaBlock = AlphaRow(state);
        if (alphaBlock == 0) return static_cast<uint16_t>(OutBreak(state, BREAK_STATUS_NO_ROW));
    }
    BlockHandle convertedBlock = 0;
    if (plain && IsConvertedClass(state)) {
        convertedBlock = ConvertedRow(state);
        if (convertedBlock == 0) return static_cast<uint16_t>(OutBreak(state, BREAK_STATUS_NO_ROW));
    }

    const uint32_t status = ReadImageRow(state);
    if (status == BREAK_STATUS_ROW) {
        ++state->curRow;
        {
            LockedBlock row(state->rowBuf);
            LockedBlock converted(convertedBlock);
            uint8_t *out = convertedBlock != 0 ? converted.data() + 1 : row.data() + 1;
            ConvertAndDeliver(state, row.data() + 1, out, alphaBlock);
        }
        if (plain) HandOverPlainRow(state);
    }
    return static_cast<uint16_t>(OutBreak(state, status));
}

}  // namespace pngfilter
