/* Decodes a PNG file row by row through the C interface (the rows dropped)
 * and prints the seconds taken and the process's peak resident memory: what
 * the library and the module cost without any image buffer.
 *
 *     c_interface_peak_memory FILE.png
 */
#include <pngfilter/pngfilter.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

static int drop_row(void *user, uint32_t y, const unsigned char *row, size_t bytes) {
    (void)user, (void)y, (void)row, (void)bytes;
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_interface_peak_memory FILE.png\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pngfilter_decoder *decoder = pngfilter_decoder_new();
    pngfilter_header header;
    int rc = pngfilter_decoder_set_file(decoder, argv[1]);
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
    printf("C interface, rows dropped: %.2f s, peak resident %.1f MiB\n",
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           usage.ru_maxrss / 1024.0);
    pngfilter_decoder_free(decoder);
    return 0;
}
