// The one-call decodes: each thread keeps one decoder for them, so that its
// filter instance and buffers serve every call on that thread.
#include <pngfilter/pngfilter.h>

#include <cstdlib>
#include <memory>

#include "c_interface/c_boundary.h"
#include "c_interface/decoder.h"
#include "c_interface/shared_module.h"
#include "c_interface/thread_decoder.h"

using namespace pngfilter::host;

namespace {

template <typename SetSource>
int DecodeWith(int format, pngfilter_image *image, SetSource &setSource);

// Clears the record, decodes with the thread's decoder (set up by setSource)
// and leaves the sentence in image->message.
template <typename SetSource>
int DecodeOnce(int format, pngfilter_image *image, SetSource &&setSource) noexcept {
    if (image == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    *image = pngfilter_image{};
    if (!KnownFormat(format)) {
        CopyMessage(image->message, sizeof image->message, UnknownFormatMessage(format));
        return PNGFILTER_ERROR_ARGUMENT;
    }
    try {
        return DecodeWith(format, image, setSource);
    } catch (...) {
        CopyMessage(image->message, sizeof image->message, "out of memory");
        return PNGFILTER_ERROR_NO_MEMORY;
    }
}

template <typename SetSource>
int DecodeWith(int format, pngfilter_image *image, SetSource &setSource) {
    std::string why;
    pngfilter_decoder *decoder = ThreadDecoder(why);
    if (decoder == nullptr) {
        CopyMessage(image->message, sizeof image->message, why);
        return LoadedModule() == nullptr ? PNGFILTER_ERROR_MODULE : PNGFILTER_ERROR_NO_MEMORY;
    }
    if (decoder->Busy()) {
        CopyMessage(image->message, sizeof image->message,
                    "a one-call decode was called from inside a row callback of one on the "
                    "same thread; use a decoder of its own there");
        return PNGFILTER_ERROR_STATE;
    }
    int rc = setSource(decoder);
    if (rc == PNGFILTER_OK) {
        rc = Guarded(*decoder,
                     [&] { return decoder->DecodeNew(static_cast<OutputFormat>(format), *image); });
    }
    if (rc != PNGFILTER_OK) {
        CopyMessage(image->message, sizeof image->message, decoder->Message());
    }
    // The source is not kept: the caller's memory may go once this returns.
    decoder->SetSource(nullptr, {});
    return rc;
}

}  // namespace

extern "C" {

int pngfilter_decode_memory(const void *png, size_t size, pngfilter_format format,
                            pngfilter_image *image) {
    return DecodeOnce(CallerValue(format), image, [&](pngfilter_decoder *decoder) {
        return pngfilter_decoder_set_memory(decoder, png, size);
    });
}

int pngfilter_decode_file(const char *path, pngfilter_format format, pngfilter_image *image) {
    return DecodeOnce(CallerValue(format), image, [&](pngfilter_decoder *decoder) {
        return pngfilter_decoder_set_file(decoder, path);
    });
}

void pngfilter_image_free(pngfilter_image *image) {
    if (image == nullptr) {
        return;
    }
    std::free(image->pixels);
    *image = pngfilter_image{};
}

}  // extern "C"
