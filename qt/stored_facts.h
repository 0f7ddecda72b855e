// What the file stores beside its pixels, on the QImage as Qt's own PNG
// handler puts it there: every tEXt, zTXt and iTXt chunk as a text (a later
// chunk with the same keyword wins), the pHYs resolution in dots per metre,
// and the description Qt's readers parse for QImageReader::text().
#pragma once

#include <pngfilter/pngfilter.h>

#include <QImage>
#include <QString>

namespace pngfilter_qt {

void ApplyFacts(const pngfilter_facts &facts, QImage *image);

// "keyword: value" per text chunk, blank lines between them, each value
// with its runs of white space made single spaces.
QString TextDescription(const pngfilter_facts &facts);

}  // namespace pngfilter_qt
