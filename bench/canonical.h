// The check that every contender decoded what it was timed on: each output
// is turned into 8-bit RGBA and compared with libpng's own expansion of the
// file (palette to RGB, grey widened, palette tRNS as alpha, 16-bit samples
// to their high byte). A colour key (tRNS of a grey or RGB file) is left
// out: decoders differ in whether they turn it into alpha, so only the
// colours of such files are compared. Inflaters are compared with zlib.
#pragma once

#include <string>

#include "bench_file.h"
#include "decoder.h"

namespace pngbench {

// libpng's expansion of the file to 8-bit RGBA.
Bytes LibpngRgba(const BenchFile &file);
// The output, as laid out by its layout, expanded to 8-bit RGBA.
Bytes ToRgba(const BenchFile &file, const Output &out);
// Empty when the output matches the reference (RGBA for images, the inflated
// data for inflaters); else where and how it differs.
std::string Compare(const BenchFile &file, const Output &out, OutputKind kind,
                    const Bytes &reference);

}  // namespace pngbench
