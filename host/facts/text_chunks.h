// The three text chunks: keyword, value and iTXt's fields, with compressed
// values inflated within a budget.
#pragma once

#include <cstddef>
#include <string>

#include "facts/chunk_data.h"
#include "facts/stored_text.h"

namespace pngfilter::host {

// True for the four type letters of tEXt, zTXt and iTXt.
bool IsTextChunk(const std::string &type);

// Reads a text chunk of that type from data; false when it is malformed (no
// keyword of 1 to 79 bytes, a field without its terminator). budget: the
// value bytes the file may still keep, lowered by what this one keeps.
bool ReadTextChunk(const std::string &type, ChunkData &data, size_t &budget, StoredText &text);

}  // namespace pngfilter::host
