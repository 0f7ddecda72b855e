// What the file says of its image data before the filter reads it: the
// hint of the automatic choice of inflater (inflate_options.h). Read from
// the header and the chunk headers up to the first IDAT; the compressed size
// is the file's size less what precedes the image data, so chunks after it
// count too (they are small in the files where the choice matters).
#pragma once

#include <pngfilter/host/inflate_options.h>

#include "module/byte_source.h"

namespace pngfilter::host {

// Zeros when the file is not a PNG file the walk understands, its size is
// not known yet (a pipe), or its first IDAT is not among the first chunks.
DataHint ReadDataHint(ByteSource &source);

}  // namespace pngfilter::host
