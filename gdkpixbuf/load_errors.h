// GErrors of the loader: the library's sentence under the GdkPixbuf error
// code a program can act on.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pngfilter_gdk {

// The GdkPixbufError code for a pngfilter result code.
GdkPixbufError ErrorCode(int result);

// Sets *error (when error is not null and not set yet) to the sentence, or
// to the result's short name when the sentence is empty. The library begins
// its sentences with the name of the source ("descriptor 3: "), which means
// nothing to the program's user: source_name, when the sentence begins with
// it and ": ", is left out.
void SetError(GError **error, int result, const char *sentence, const char *source_name = "");

}  // namespace pngfilter_gdk
