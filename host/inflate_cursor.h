// One inflater working through a source stream from its start: the unit the
// decoded stream (inflate_stream.h) is built from. A cursor only moves
// forward; going back means Rewind() and inflating again. The decoded stream
// decides when to rewind, skip or create further cursors; a cursor knows
// nothing about the filter's seeks.
#pragma once

#include <pngfilter/host_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pngfilter::host {

enum class CursorStatus {
    kOk,      // every byte asked for was produced
    kEnd,     // the compressed stream ended cleanly before that
    kFailed,  // damaged or cut-short data, or a failing source: see Failure()
};

class InflateCursor {
public:
    virtual ~InflateCursor() = default;

    // Decoded position of the next byte Produce() yields.
    virtual uint64_t Position() const = 0;
    // Starts again at decoded position 0 (seeks the source to its start).
    // False, with Failure() set, when that is impossible.
    virtual bool Rewind() = 0;
    // Inflates up to count bytes into out; a null out discards them. Stores
    // the number produced in *produced, and never inflates more than count.
    virtual CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) = 0;
    // Why the last kFailed happened, as a phrase ("the compressed image data
    // is damaged (invalid distance too far back)").
    virtual const std::string &Failure() const = 0;
};

// The first inflater: zlib, reading the source through its read slot and
// rewinding it with a seek from the start (origin 0, offset 0). Throws
// HostError when zlib cannot be set up.
std::unique_ptr<InflateCursor> MakeZlibCursor(HostStream *source);

}  // namespace pngfilter::host
