// zlib taking over from a faster inflater that met damaged data: a zlib
// cursor inflates again from the start, unseen, up to where the other
// stands, so that from there on bytes and failure are exactly zlib's.
#pragma once

#include <cstdint>
#include <memory>

#include "inflate/inflate_cursor.h"

namespace pngfilter::host {

// Makes *fallback a zlib cursor standing at position of source's decoded
// stream and has it produce the rest of a call, out[*produced, count), with
// *status the call's result. False, changing nothing, when zlib stops before
// position or cannot be set up.
bool TakeOverWithZlib(CompressedSource &source, uint64_t position,
                      std::unique_ptr<InflateCursor> *fallback, uint8_t *out, size_t count,
                      size_t *produced, CursorStatus *status) noexcept;

}  // namespace pngfilter::host
