/* Idle decoders kept for the next call: each holds the filter's instance,
 * the inflate service and their buffers, which a small file would
 * otherwise pay for on every decode. The GIL guards the pool. */
#include "extension.h"

enum { kIdleDecodersKept = 32 };

static pngfilter_decoder *idle[kIdleDecodersKept];
static int idle_count = 0;

pngfilter_decoder *take_decoder(void) {
    if (idle_count > 0) return idle[--idle_count];
    pngfilter_decoder *decoder = pngfilter_decoder_new();
    if (decoder == NULL) PyErr_NoMemory();
    return decoder;
}

void give_back_decoder(pngfilter_decoder *decoder) {
    if (decoder == NULL) return;
    if (idle_count < kIdleDecodersKept) {
        idle[idle_count++] = decoder;
    } else {
        pngfilter_decoder_free(decoder);
    }
}
