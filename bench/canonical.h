// The check that every contender decoded what it was timed on: each output
// is turned into 8-bit RGBA and compared with libpng's own expansion of the
// file (palette to RGB, grey widened, palette tRNS as alpha, 16-bit samples
// to their high byte). A colour key (tRNS of a grey or RGB file) is left
// out: decoders differ in whether they turn it into alpha, so only the
// colours of such files are compared. Inflaters are compared with zlib.
//
// The module maps the samples of interlaced files with a gAMA chunk through
// gamma curves (not palette files); its reference is libpng's expansion
// mapped by those curves, computed here from their formula.
#pragma once

#include <string>

#include "bench_file.h"
#include "decoder.h"

namespace pngbench {

// libpng's expansion of the file to 8-bit RGBA.
Bytes LibpngRgba(const BenchFile &file);
// True when the module maps the file's samples through a gamma curve.
bool ModuleMapsGamma(const BenchFile &file);
// The RGBA expansion as the module delivers it: every byte of 8- and 16-bit
// samples (alpha too; 16-bit samples arrive as their mapped high byte)
// through the 256-level curve, 4-bit grey through the 16-level one, 1- and
// 2-bit grey unmapped. The curve of a gAMA value g is row k = (g + 5000) /
// 10000: entry x is floor(M * (x / M)^(12 / k) + 0.5), M = levels - 1;
// there is none for k = 0 (8 bits and more) or k > 40, and no mapping then.
Bytes GammaMapped(const BenchFile &file, const Bytes &rgba);
// The output, as laid out by its layout, expanded to 8-bit RGBA.
Bytes ToRgba(const BenchFile &file, const Output &out);
// Empty when the output matches the reference (RGBA for images, the inflated
// data for inflaters); else where and how it differs.
std::string Compare(const BenchFile &file, const Output &out, OutputKind kind,
                    const Bytes &reference);

}  // namespace pngbench
