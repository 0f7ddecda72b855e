// The decoder's entry points: its life, options, header, sizes and decodes.
#include <pngfilter/pngfilter.h>

#include "c_interface/c_boundary.h"
#include "c_interface/decoder.h"

using pngfilter::host::CallerValue;
using pngfilter::host::Guarded;
using pngfilter::host::KnownFormat;
using pngfilter::host::OutputFormat;
using pngfilter::host::UnknownFormatMessage;

namespace {

// A format check before a call that takes one.
template <typename Body>
int WithFormat(pngfilter_decoder *decoder, int format, Body &&body) noexcept {
    // Without a decoder there is nowhere to keep a message, so only the code tells the caller what
    // went wrong.
    if (decoder == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    return Guarded(*decoder, [&] {
        // The number is checked before the cast below, so body only sees a format that KnownFormat
        // accepts. It also comes before the checks inside body: an unknown format together with a
        // null buffer is reported as the format.
        if (!KnownFormat(format)) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT, UnknownFormatMessage(format));
        }
        return body(static_cast<OutputFormat>(format));
    });
}

}  // namespace

extern "C" {

pngfilter_decoder *pngfilter_decoder_new(void) {
    // The nothrow form gives null, not an exception, when there is no memory for the object; the
    // entry points that return a code answer such a null with PNGFILTER_ERROR_ARGUMENT.
    return new (std::nothrow) pngfilter_decoder();
}

void pngfilter_decoder_free(pngfilter_decoder *decoder) {
    // Freeing from inside the decoder's own callback would pull the decode
    // from under itself: refused by doing nothing.
    if (decoder != nullptr && !decoder->Busy()) {
        // Decoder's destructor is not virtual, so the object has to be deleted as the
        // pngfilter_decoder it was made as, not through a Decoder pointer.
        delete decoder;
    }
}

// The text belongs to the decoder: the pointer holds until a later call changes the message or
// frees the decoder, so a caller who needs it longer copies it. A null decoder gets a fixed
// sentence, not a null pointer.
const char *pngfilter_decoder_message(const pngfilter_decoder *decoder) {
    return decoder == nullptr ? "no decoder was given (a null pointer)"
                              : decoder->Message().c_str();
}

int pngfilter_decoder_set_option(pngfilter_decoder *decoder, pngfilter_option option,
                                 uint64_t value) {
    if (decoder == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    return Guarded(*decoder, [&] {
        if (decoder->Busy()) {
            return decoder->Fail(PNGFILTER_ERROR_STATE,
                                 "options cannot change during a decode (from a row callback)");
        }
        return decoder->SetOption(CallerValue(option), value);
    });
}

int pngfilter_decoder_read_header(pngfilter_decoder *decoder, pngfilter_header *header) {
    if (decoder == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    return Guarded(*decoder, [&] {
        if (header == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no header record was given (a null pointer)");
        }
        return decoder->ReadHeader(*header);
    });
}

int pngfilter_decoder_image_size(pngfilter_decoder *decoder, pngfilter_format format, size_t stride,
                                 size_t *size) {
    return WithFormat(decoder, CallerValue(format), [&](OutputFormat f) {
        if (size == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no place for the size was given (a null pointer)");
        }
        return decoder->ImageSize(f, stride, *size);
    });
}

int pngfilter_decoder_decode(pngfilter_decoder *decoder, pngfilter_format format, void *pixels,
                             size_t stride, size_t buffer_size) {
    return WithFormat(decoder, CallerValue(format), [&](OutputFormat f) {
        if (pixels == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no pixel buffer was given (a null pointer)");
        }
        return decoder->DecodeInto(f, static_cast<uint8_t *>(pixels), stride, buffer_size);
    });
}

int pngfilter_decoder_decode_rows(pngfilter_decoder *decoder, pngfilter_format format,
                                  pngfilter_row_fn row_fn, void *user) {
    return WithFormat(decoder, CallerValue(format), [&](OutputFormat f) {
        if (row_fn == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no row callback was given (a null pointer)");
        }
        // user is handed on with row_fn untouched. While row_fn runs the decoder is busy: setting
        // an option or a source from it gives PNGFILTER_ERROR_STATE, and freeing the decoder does
        // nothing.
        return decoder->DecodeRows(f, row_fn, user);
    });
}

int pngfilter_decoder_facts(pngfilter_decoder *decoder, const pngfilter_facts **facts) {
    if (decoder == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    return Guarded(*decoder, [&] {
        if (facts == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no place for the facts was given (a null pointer)");
        }
        *facts = nullptr;
        // The caller's pointer was set to null just above, so a failure that sets nothing leaves
        // null there, not a pointer from an earlier call.
        return decoder->Facts(*facts);
    });
}

}  // extern "C"
