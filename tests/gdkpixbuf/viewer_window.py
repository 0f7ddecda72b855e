#!/usr/bin/python3
"""A minimal GTK 4 image viewer: loads IMAGE through gdk-pixbuf (a
PixbufLoader fed in pieces, as a viewer reading from a slow source does),
writes the decoded pixels to PIXELS (rows without padding), shows them in a
GtkPicture at their own size, and once the window has been drawn takes a
screenshot of the X screen with xwd into SCREENSHOT; then quits. Exit status
0 when all of that happened.

    viewer_window.py IMAGE PIXELS SCREENSHOT     (DISPLAY: the X server)
"""
import subprocess
import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402


def load(path):
    loader = GdkPixbuf.PixbufLoader()
    with open(path, "rb") as f:
        while piece := f.read(4093):
            loader.write(piece)
    loader.close()
    name = loader.get_format().get_name()
    if name != "pngfilter":
        sys.exit(f"viewer_window.py: {path} was loaded by the {name} loader, not by pngfilter")
    return loader.get_pixbuf()


def main(image, pixels_out, screenshot):
    pixbuf = load(image)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    row, stride = width * pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    with open(pixels_out, "wb") as out:
        for y in range(height):
            out.write(bytes(data[y * stride : y * stride + row]))

    status = {"code": 1}
    # Not unique: two runs at once (or a session bus) must not meet.
    app = Gtk.Application(application_id="org.pngfilter.ViewerTest",
                          flags=Gio.ApplicationFlags.NON_UNIQUE)

    def shoot(window):
        subprocess.run(["xwd", "-root", "-silent", "-out", screenshot], check=True, timeout=20)
        status["code"] = 0
        window.close()
        return GLib.SOURCE_REMOVE

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title="pngfilter")
        window.set_default_size(width + 80, height + 80)
        picture = Gtk.Picture.new_for_paintable(Gdk.Texture.new_for_pixbuf(pixbuf))
        picture.set_can_shrink(False)
        picture.set_halign(Gtk.Align.CENTER)
        picture.set_valign(Gtk.Align.CENTER)
        window.set_child(picture)
        # The screenshot a while after the first frame is painted, however
        # long that takes on a busy machine.
        def painted(clock):
            clock.disconnect(handler["id"])
            GLib.timeout_add(300, shoot, window)

        handler = {}

        def mapped(w):
            clock = w.get_frame_clock()
            handler["id"] = clock.connect("after-paint", painted)

        window.connect("map", mapped)
        window.present()

    app.connect("activate", activate)
    app.run([])
    return status["code"]


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
