// The output routine table: installation by id, and one typed call per id the
// filter uses. A slot that holds the no-op or null is not called; OutBreak
// then answers 1 so that a read call still ends.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// Slot of id 1..117 in the declared order, or -1 for any other id.
int OutputSlotOf(int id);

int16_t OutBreak(StreamState *state, uint32_t status);
void OutSectionKind(StreamState *state);
void OutImageHeader(StreamState *state);
void OutPaletteBegin(StreamState *state);
void OutPaletteEntry(StreamState *state, uint8_t red, uint8_t green, uint8_t blue);
void OutPaletteEnd(StreamState *state);
void OutScanLine(StreamState *state, const uint8_t *row);
void OutScanLineAlpha(StreamState *state, const uint8_t *row, const uint8_t *alpha,
                      uint32_t layout);
void OutMaskBegin(StreamState *state);
void OutMaskEntry(StreamState *state, int32_t value);
void OutMaskEnd(StreamState *state);

}  // namespace pngfilter
