// The previous-row rules in one place. The PNG filters of a row depend on
// the row before it (of the image, or of the row's Adam7 pass); these rules
// say how a row becomes the previous row, how the previous rows are kept per
// read call and brought back for a save point, and when a row must be
// refused because no block holds the previous row it needs.
//
// heldRow[i] is the row counter that the previous-row block of pass i
// (index 0: prevRow of a non-interlaced image) serves: the block holds the
// row before that one. A row is unfiltered only against the block that
// serves it, so a save point set back whose snapshot slot could not be
// allocated, or was rewritten for another row by a later return, gives
// refused rows in every order of returns, never wrong ones. Each slot's
// block tag (memory_blocks.h) holds the row counter it serves.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// True for images whose rows are converted before delivery (alpha, 16-bit or
// 2-bit samples). A non-interlaced row is converted into a block of its own
// and the unfiltered block becomes the previous row, as for other images; a
// pass row is converted in place after a copy is taken (the copy class).
bool IsConvertedClass(const StreamState *state);

// Row `row` of pass `pass` (0 for a non-interlaced image) can be unfiltered:
// it is the first row, which needs no previous row, or the block serves it.
bool PreviousRowThere(const StreamState *state, int pass, uint32_t row);

// A non-interlaced row just unfiltered in rowBuf, after delivery, with curRow
// advanced: the unfiltered block becomes prevRow.
void HandOverPlainRow(StreamState *state);

// The row of pass `pass` just unfiltered in passBuf (nothing for an empty
// pass) becomes passPrev, before passRow advances.
void KeepPassRow(StreamState *state, int pass);

// Start and end of read call s (s = readCalls): the previous rows come back
// from the slot of call s - 1 when it serves the row counters; at the end
// they go into slot s, unless no block serves the row counters, which
// leaves the slot empty.
void RestorePreviousRows(StreamState *state, uint32_t s);
void SnapshotPreviousRows(StreamState *state, uint32_t s);

}  // namespace pngfilter
