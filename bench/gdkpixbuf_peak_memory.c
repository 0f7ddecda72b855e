/* Loads a PNG file through gdk-pixbuf's GdkPixbufLoader in pieces of 64 KiB,
 * as a viewer reading a slow source does, and prints the loader that did it,
 * the seconds taken and the process's peak resident memory. The loaders are
 * those of GDK_PIXBUF_MODULE_FILE.
 *
 *     gdkpixbuf_peak_memory FILE.png
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gdkpixbuf_peak_memory FILE.png\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    GError *error = NULL;
    static guchar piece[65536];
    size_t n;
    gboolean ok = TRUE;
    while (ok && (n = fread(piece, 1, sizeof piece, in)) > 0)
        ok = gdk_pixbuf_loader_write(loader, piece, n, &error);
    if (ok) ok = gdk_pixbuf_loader_close(loader, &error);
    clock_gettime(CLOCK_MONOTONIC, &end);
    fclose(in);
    if (!ok) {
        fprintf(stderr, "gdkpixbuf_peak_memory: %s: %s\n", argv[1], error ? error->message : "?");
        return 1;
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%s %dx%d pixbuf %.1f MiB, %.2f s, peak resident %.1f MiB\n",
           gdk_pixbuf_format_get_name(format), gdk_pixbuf_get_width(pixbuf),
           gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_byte_length(pixbuf) / 1048576.0,
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           usage.ru_maxrss / 1024.0);
    g_object_unref(loader);
    return 0;
}
