/* A viewer's way of decoding: the image's description first, then rows as
 * the filter delivers them, drawn at once (here as an ASCII preview of at
 * most 64 columns), and an early stop when the viewer has seen enough.
 *
 *     cc row_viewer.c $(pkg-config --cflags --libs pngfilter-host)
 *     ./a.out photo.png [ROWS]    # ROWS: stop after that many image rows
 */
#include <pngfilter/pngfilter.h>
#include <stdio.h>
#include <stdlib.h>

struct view {
    uint32_t width, height;
    uint32_t step;    /* image pixels per preview character, both ways */
    uint32_t stop_at; /* stop once this many rows arrived */
};

/* Called for each row, top to bottom: draws every step-th row. */
static int show_row(void *user, uint32_t y, const unsigned char *row, size_t bytes) {
    const struct view *view = user;
    static const char shades[] = " .:-=+*#%@";
    (void)bytes;
    if (y % view->step == 0) {
        for (uint32_t x = 0; x < view->width; x += view->step) {
            putchar(shades[row[x] * 9 / 255]);
        }
        putchar('\n');
    }
    return y + 1 >= view->stop_at; /* non-zero stops the decode */
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE.png [ROWS]\n", argv[0]);
        return 2;
    }
    pngfilter_decoder *decoder = pngfilter_decoder_new();
    pngfilter_header header;
    int rc =
        decoder == NULL ? PNGFILTER_ERROR_NO_MEMORY : pngfilter_decoder_set_file(decoder, argv[1]);
    if (rc == 0) rc = pngfilter_decoder_read_header(decoder, &header);
    if (rc != 0) {
        fprintf(stderr, "%s\n", decoder ? pngfilter_decoder_message(decoder) : "out of memory");
        pngfilter_decoder_free(decoder);
        return 1;
    }
    struct view view = {header.width, header.height, header.width / 64 + 1,
                        argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : header.height};
    printf("%s: %u x %u, %u-bit, colour type %u%s%s\n", argv[1], header.width, header.height,
           header.bit_depth, header.color_type, header.interlaced ? ", interlaced" : "",
           header.has_alpha ? ", transparency" : "");
    rc = pngfilter_decoder_decode_rows(decoder, PNGFILTER_FORMAT_GRAY8, show_row, &view);
    if (rc == PNGFILTER_ERROR_STOPPED) {
        printf("(stopped after %u rows)\n", view.stop_at);
        rc = 0;
    } else if (rc != 0) {
        fprintf(stderr, "%s\n", pngfilter_decoder_message(decoder));
    }
    pngfilter_decoder_free(decoder);
    return rc == 0 ? 0 : 1;
}
