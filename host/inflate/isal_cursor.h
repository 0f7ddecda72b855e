// The second inflater: ISA-L's igzip, streaming (isal_inflate) with the zlib
// wrapper and its Adler-32 checked (ISAL_ZLIB), under the rules of
// inflate_cursor.h. Its bytes are zlib's bytes: for any input, what it
// produces is a prefix of what zlib produces, and it ends cleanly only where
// zlib does; the two header bytes are checked as zlib checks them, so both
// refuse the same streams with the same words.
//
// ISA-L keeps its window inside its state record (the last 32 KiB of output
// are copied there at the end of every call), so a clone is a copy of that
// record: about 90 KiB, against zlib's 40 or so, plus the bytes a cursor
// read in short pieces holds inflated ahead (up to 32 KiB).
#pragma once

#include <memory>

#include "inflate/inflate_cursor.h"

namespace pngfilter::host {

// A cursor at the start of the decoded stream of source. Throws
// std::bad_alloc when memory is short; nothing else can fail in setting it up.
std::unique_ptr<InflateCursor> MakeIsalCursor(CompressedSource &source);

}  // namespace pngfilter::host
