// What the file stores, as the pixbuf options GTK programs read: "tEXt::KEY"
// for every text chunk, "icc-profile" (the profile in base64), "x-dpi" and
// "y-dpi" when the resolution is given per metre.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pngfilter/pngfilter.h>

namespace pngfilter_gdk {

// Reads bytes of the file as pngfilter_read_at_fn does; used for the
// profile's chunk, which the facts locate but do not hold.
struct FileBytes {
    pngfilter_read_at_fn read_at;
    void *user;
};

void SetFileOptions(GdkPixbuf *pixbuf, const pngfilter_facts &facts, const FileBytes &file);

}  // namespace pngfilter_gdk
