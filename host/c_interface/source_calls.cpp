// Where a decoder's PNG file comes from: a path, an open descriptor, memory
// or the caller's read callback.
#include <fcntl.h>
#include <pngfilter/pngfilter.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "c_interface/c_boundary.h"
#include "c_interface/decoder.h"
#include "module/callback_source.h"
#include "module/descriptor_source.h"
#include "module/file_stream.h"
#include "module/host_error.h"
#include "module/memory_source.h"

using namespace pngfilter::host;

namespace {

// A source is set only outside a decode; the earlier one is forgotten first,
// so that a failed set leaves none.
template <typename Make>
int SetSource(pngfilter_decoder *decoder, Make &&make) noexcept {
    if (decoder == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    return Guarded(*decoder, [&] {
        // Refused before the source is cleared: the decoder owns its source, so clearing it here
        // would destroy the one the running decode still reads from.
        if (decoder->Busy()) {
            return decoder->Fail(PNGFILTER_ERROR_STATE,
                                 "the source cannot change during a decode (from a row callback)");
        }
        decoder->SetSource(nullptr, {});
        return make();
    });
}

std::string TooLarge(const std::string &name) {
    return name +
           ": is larger than 2 GiB - 1 bytes, which the filter cannot address; PNG files of "
           "that size are not supported";
}

// owned is true for a descriptor opened here and false for one the caller passed in. A HostError
// becomes PNGFILTER_ERROR_IO with its own text; other exceptions go on to Guarded in SetSource.
int FromDescriptor(pngfilter_decoder *decoder, int fd, bool owned, const std::string &name) {
    try {
        auto source = DescriptorSource::Open(fd, owned, name, FileStream::kMaxUnseekableBytes);
        return decoder->SetSource(std::move(source), name);
    } catch (const HostError &error) {
        return decoder->Fail(PNGFILTER_ERROR_IO, error.what());
    }
}

}  // namespace

extern "C" {

int pngfilter_decoder_set_file(pngfilter_decoder *decoder, const char *path) {
    return SetSource(decoder, [&] {
        if (path == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT, "no path was given (a null pointer)");
        }
        // O_CLOEXEC keeps the descriptor from being inherited by a program that the process starts
        // with exec while the file is open.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return decoder->Fail(
                PNGFILTER_ERROR_IO,
                std::string(path) + ": cannot open the file: " + std::strerror(errno));
        }
        return FromDescriptor(decoder, fd, true, path);
    });
}

int pngfilter_decoder_set_fd(pngfilter_decoder *decoder, int fd) {
    return SetSource(decoder, [&] {
        // Only a negative number is refused here; one that is merely closed passes this test and
        // goes on to DescriptorSource::Open.
        if (fd < 0) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "descriptor " + std::to_string(fd) + " is not an open descriptor");
        }
        return FromDescriptor(decoder, fd, false, "descriptor " + std::to_string(fd));
    });
}

int pngfilter_decoder_set_memory(pngfilter_decoder *decoder, const void *png, size_t size) {
    return SetSource(decoder, [&] {
        const std::string name = "the PNG image in memory";
        if (png == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no image bytes were given (a null pointer)");
        }
        // The limit is compared as an unsigned 64-bit number, so no size wraps on the way. Zero
        // bytes with a non-null pointer pass this test.
        if (size > static_cast<uint64_t>(DescriptorSource::kMaxFileSize)) {
            return decoder->Fail(PNGFILTER_ERROR_TOO_LARGE, TooLarge(name));
        }
        return decoder->SetSource(
            std::make_unique<MemorySource>(static_cast<const uint8_t *>(png), size), name);
    });
}

int pngfilter_decoder_set_reader(pngfilter_decoder *decoder, pngfilter_read_at_fn read_at,
                                 uint64_t size, void *user) {
    return SetSource(decoder, [&] {
        const std::string name = "the PNG image of the read callback";
        if (read_at == nullptr) {
            return decoder->Fail(PNGFILTER_ERROR_ARGUMENT,
                                 "no read callback was given (a null pointer)");
        }
        int64_t known = ByteSource::kSizeUnknown;
        // The public marker for an unknown size is unsigned and ByteSource's own is signed, so one
        // is translated into the other. The marker is tested before the limit, so that it is not
        // refused as a file too large.
        if (size != PNGFILTER_SIZE_UNKNOWN) {
            if (size > static_cast<uint64_t>(DescriptorSource::kMaxFileSize)) {
                return decoder->Fail(PNGFILTER_ERROR_TOO_LARGE, TooLarge(name));
            }
            known = static_cast<int64_t>(size);
        }
        // The source calls this after the present function has returned, so read_at and user are
        // captured by value. What user points to has to live as long as the decoder may read from
        // this source. The order of arguments changes too: the C callback takes user first.
        auto read = [read_at, user](uint64_t offset, uint8_t *out, size_t count) {
            return read_at(user, offset, out, count);
        };
        return decoder->SetSource(std::make_unique<CallbackSource>(read, known, name), name);
    });
}

}  // extern "C"
