// The C++ one-call decodes of <pngfilter/host/image.h>, on the thread's
// decoder of the C interface: the same pixels, search and messages.
#include <pngfilter/host/image.h>

#include "c_interface/c_boundary.h"
#include "c_interface/thread_decoder.h"

namespace pngfilter::host {
namespace {

template <typename SetSource>
Image DecodeWith(pngfilter_format format, SetSource &&setSource) {
    Image image;
    image.format = format;
    int raw = CallerValue(format);
    // Checked on the plain number, before the cast further down and before the thread's decoder is
    // fetched, so a bad format is answered without one.
    if (!KnownFormat(raw)) {
        image.code = PNGFILTER_ERROR_ARGUMENT;
        image.message = UnknownFormatMessage(raw);
        return image;
    }
    std::string why;
    pngfilter_decoder *decoder = ThreadDecoder(why);
    if (decoder == nullptr) {
        image.code = PNGFILTER_ERROR_MODULE;
        image.message = why;
        return image;
    }
    image.code = setSource(decoder);
    if (image.code == PNGFILTER_OK) {
        image.code = Guarded(*decoder, [&] {
            // The rows go into the vector that the returned Image owns, so the caller has nothing
            // to free. It is sized only when DecodeAllocated knows how many bytes the image takes.
            auto allocate = [&](size_t bytes) {
                image.pixels.resize(bytes);
                return image.pixels.data();
            };
            return decoder->DecodeAllocated(static_cast<OutputFormat>(raw), allocate, image.width,
                                            image.height, image.stride);
        });
    }
    // The buffer may already be sized and partly written when a decode fails. Clearing it and the
    // dimensions keeps a caller from taking half an image for a whole one.
    if (image.code != PNGFILTER_OK) {
        image.message = decoder->Message();
        image.pixels.clear();
        image.width = image.height = 0;
        image.stride = 0;
    }
    decoder->SetSource(nullptr, {});
    return image;
}

}  // namespace

Image DecodeImage(const void *png, size_t size, pngfilter_format format) {
    // Capturing by reference is enough because DecodeWith runs the lambda before it returns.
    return DecodeWith(format, [&](pngfilter_decoder *decoder) {
        return pngfilter_decoder_set_memory(decoder, png, size);
    });
}

Image DecodeImageFile(const std::string &path, pngfilter_format format) {
    return DecodeWith(format, [&](pngfilter_decoder *decoder) {
        return pngfilter_decoder_set_file(decoder, path.c_str());
    });
}

}  // namespace pngfilter::host
