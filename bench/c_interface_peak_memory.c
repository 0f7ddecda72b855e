/* Decodes a PNG file row by row through the C interface (the rows dropped)
 * and prints the seconds taken and the process's peak resident memory: what
 * the library and the module cost without any image buffer. ROWS sets the
 * rows per read call (PNGFILTER_OPTION_ROWS_PER_CALL; default: the library's
 * choice).
 *
 *     c_interface_peak_memory FILE.png [ROWS]
 */
#include <pngfilter/pngfilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static int drop_row(void *user, uint32_t y, const unsigned char *row, size_t bytes) {
    (void)user, (void)y, (void)row, (void)bytes;
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: c_interface_peak_memory FILE.png [ROWS]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pngfilter_decoder *decoder = pngfilter_decoder_new();
    pngfilter_header header;
    int rc = pngfilter_decoder_set_file(decoder, argv[1]);
    if (rc == 0 && argc == 3)
        rc = pngfilter_decoder_set_option(decoder, PNGFILTER_OPTION_ROWS_PER_CALL,
                                          strtoull(argv[2], NULL, 10));
    if (rc == 0) rc = pngfilter_decoder_read_header(decoder, &header);
    if (rc == 0)
        rc = pngfilter_decoder_decode_rows(
            decoder, header.has_alpha ? PNGFILTER_FORMAT_RGBA8 : PNGFILTER_FORMAT_RGB8, drop_row,
            NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (rc != 0) {
        fprintf(stderr, "c_interface_peak_memory: %s\n", pngfilter_decoder_message(decoder));
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("C interface (rows a read call: %s), rows dropped: %.2f s, peak resident %.1f MiB\n",
           argc == 3 ? argv[2] : "the library's default",
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           usage.ru_maxrss / 1024.0);
    pngfilter_decoder_free(decoder);
    return 0;
}
