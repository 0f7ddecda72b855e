// One inflater with its place in the decoded stream: the unit the decoded
// stream (inflate_stream.h) is built from. A cursor only moves forward. The
// decoded stream keeps several, clones one before carrying it away from a
// place that is still wanted, and keeps clones without input as checkpoints
// to resume from; a cursor knows nothing about the filter's seeks.
//
// Rules for an inflater behind this interface:
//  1. A cursor reads compressed data only through its CursorInput (see
//     compressed_source.h), which knows the cursor's position in the
//     compressed data and shares the source with the other cursors.
//  2. A clone continues exactly where the original stands: same decoded
//     position, same compressed position, same inflater state and window.
//     Original and clone are independent afterwards.
//  3. Produce() never writes more than it is asked for, and bytes it reports
//     as produced are final: damage found after them does not take them back.
//  4. Failure() is empty until the cursor fails; once it has failed, every
//     later Produce() fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "inflate/compressed_source.h"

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
    // Inflates up to count bytes into out (never null). Stores the number
    // produced in *produced.
    virtual CursorStatus Produce(uint8_t *out, size_t count, size_t *produced) = 0;
    // Why the cursor failed, as a phrase ("the compressed image data is
    // damaged (invalid distance too far back)"); empty while it has not.
    virtual const std::string &Failure() const = 0;
    // A second cursor standing where this one stands (rule 2). With
    // withInput, the clone takes a copy of the compressed bytes this one has
    // read ahead and goes on without touching the source; without, it holds
    // only the inflater's state and window (what a checkpoint keeps) and
    // reads its input from the source again. Throws std::bad_alloc or
    // HostError when memory is short. Not called on a failed cursor.
    virtual std::unique_ptr<InflateCursor> Clone(bool withInput) const = 0;
    // Bytes of memory the cursor holds: inflater state, window, input buffer.
    virtual size_t MemoryUse() const = 0;
};

// A cursor at the start of the decoded stream of source.
using CursorFactory = std::unique_ptr<InflateCursor> (*)(CompressedSource &source);

// The first inflater: zlib. Throws HostError when zlib cannot be set up.
std::unique_ptr<InflateCursor> MakeZlibCursor(CompressedSource &source);

}  // namespace pngfilter::host
