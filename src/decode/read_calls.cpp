// Read calls: rows in portions the host decides, with a snapshot of the
// previous-row state per call so that the host can return to any earlier
// call boundary.
#include "decode/read_calls.h"

#include "decode/previous_rows.h"
#include "decode/row_delivery.h"
#include "filter/output_routines.h"

namespace pngfilter {

void ReadCall(StreamState *state) {
    if (state->idatPos == 0 || state->readCalls >= kSnapshotSlots) {
        OutBreak(state, BREAK_STATUS_NO_ROW);
        return;
    }
    const uint32_t s = state->readCalls;
    RestorePreviousRows(state, s);
    while (DeliverNextRow(state) == 0) {
    }
    if (state->curRow < state->height) SnapshotPreviousRows(state, s);
    state->readCalls = s + 1;
}

}  // namespace pngfilter
