// The IDAT chunk stream: the data of all IDAT chunks as one stream, handed
// to the host as the source of the decoded stream.
#pragma once

#include <cstdint>

#include "png/stream_state.h"

namespace pngfilter {

// The result every chunk stream routine fails with.
constexpr int32_t kChunkStreamFailure = PNGFILTER_RESULT_STREAM_FAILED;

// Run when the walk stopped at an IDAT chunk: sets up the chunk stream over
// the file stream and asks the host for the decoded stream (request 19).
// 0, -2 when the first IDAT chunk's data lies outside 32-bit signed file
// positions (or the tell reports a position inside the signature), or -5
// when the host refuses.
int16_t OpenChunkStream(StreamState *state);

// The chunk stream's routines (the doors ChunkRead, ChunkSeek, ChunkTell
// check their arguments first). A read stores the count delivered.
int32_t ReadChunkStream(ChunkStream *cs, void *buffer, int32_t count, uint32_t *bytesRead);
int32_t SeekChunkStream(ChunkStream *cs, uint16_t origin, int32_t offset);
uint32_t TellChunkStream(const ChunkStream *cs);

}  // namespace pngfilter
