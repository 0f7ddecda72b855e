// A whole-file load (the module's load entry, behind
// gdk_pixbuf_new_from_file): the file read where it is, decoded on the
// caller's thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace pngfilter_gdk {

GdkPixbuf *LoadWhole(FILE *file, GError **error);

}  // namespace pngfilter_gdk
