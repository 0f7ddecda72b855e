/*
 * Loads a PNG from a stdio stream into a new pixbuf, in one go. LoadWhole picks the input, a
 * descriptor if the stream has one and else its bytes, and turns failures into a GError; Decode
 * reads the header, makes the pixbuf, has the rows written into it and then adds the file's
 * options. The input stays alive until the decoder is freed, as the profile is still read from it
 * after the rows.
 */
#include "whole_load.h"

#include <pngfilter/pngfilter.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "load_errors.h"
#include "pixbuf_options.h"
#include "pixbuf_rows.h"

namespace pngfilter_gdk {
namespace {

// Where the file is: its descriptor, or (for a stream without one, such as
// fmemopen's) its bytes read into memory.
struct Input {
    int fd = -1;
    std::vector<unsigned char> bytes;
};

int TakeRow(void *target, uint32_t y, const unsigned char *row, size_t bytes) {
    return WriteRow(*static_cast<const RowTarget *>(target), y, row, bytes) ? 0 : 1;
}

// The profile's chunk is read from the input as the decoder reads it.
int64_t ReadInput(void *input, uint64_t offset, void *buffer, size_t size) {
    const Input &in = *static_cast<const Input *>(input);
    // An offset past the end gives 0 bytes and a read across it is cut short: of 100 bytes held,
    // 20 asked for at 90 give 10.
    if (in.fd < 0) {
        if (offset >= in.bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, in.bytes.size() - size_t(offset));
        std::memcpy(buffer, in.bytes.data() + offset, n);
        return int64_t(n);
    }
    if (offset > uint64_t(INT64_MAX)) return 0;
    size_t done = 0;
    // pread may give fewer bytes than asked, so the loop runs until the buffer is full, the file
    // ends or a real error comes.
    while (done < size) {
        const ssize_t n =
            pread(in.fd, static_cast<char *>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

bool ReadAll(FILE *file, std::vector<unsigned char> *bytes) {
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    return !std::ferror(file);
}

// 0 with *out set, or the library's result (its sentence in the decoder), or
// a result with *error set by the loader itself.
int Decode(pngfilter_decoder *decoder, Input &input, GdkPixbuf **out, GError **error) {
    int result = input.fd >= 0 ? pngfilter_decoder_set_fd(decoder, input.fd)
                               : pngfilter_decoder_set_memory(decoder, input.bytes.data(),
                                                              input.bytes.size());
    pngfilter_header header{};
    if (result == 0) result = pngfilter_decoder_read_header(decoder, &header);
    if (result != 0) return result;
    if (!SizeTaken(header, error)) return PNGFILTER_ERROR_TOO_LARGE;
    GdkPixbuf *pixbuf = NewPixbuf(header, Fill::kNone, error);
    if (pixbuf == nullptr) return PNGFILTER_ERROR_NO_MEMORY;
    RowTarget target = TargetOf(pixbuf);
    result = DecodeRows(decoder, header, TakeRow, &target);
    if (result != 0) {
        // The pixbuf was not filled beforehand, so rows that never came would show whatever its
        // memory held.
        g_object_unref(pixbuf);
        return result;
    }
    // The options are extras: without the facts the decoded image is still returned.
    const pngfilter_facts *facts = nullptr;
    if (pngfilter_decoder_facts(decoder, &facts) == 0 && facts != nullptr)
        SetFileOptions(pixbuf, *facts, FileBytes{ReadInput, &input});
    *out = pixbuf;
    return 0;
}

}  // namespace

GdkPixbuf *LoadWhole(FILE *file, GError **error) {
    Input input;
    input.fd = file != nullptr ? fileno(file) : -1;
    if (input.fd < 0 && (file == nullptr || !ReadAll(file, &input.bytes))) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "The PNG image could not be read from the stream it was given.");
        return nullptr;
    }
    pngfilter_decoder *decoder = pngfilter_decoder_new();
    if (decoder == nullptr) {
        SetError(error, PNGFILTER_ERROR_NO_MEMORY,
                 "There is not enough memory to load a PNG image.");
        return nullptr;
    }
    GdkPixbuf *pixbuf = nullptr;
    // Kept apart from the caller's error, which may be null, so that a sentence the loader set is
    // told from a result that still needs one.
    GError *own = nullptr;
    const int result = Decode(decoder, input, &pixbuf, &own);
    if (own != nullptr) {
        g_propagate_error(error, own);
    } else if (result != 0) {
        // What the library calls the source it reads.
        const std::string name =
            input.fd >= 0 ? "descriptor " + std::to_string(input.fd) : "the PNG image in memory";
        SetError(error, result, pngfilter_decoder_message(decoder), name.c_str());
    }
    pngfilter_decoder_free(decoder);
    return pixbuf;
}

}  // namespace pngfilter_gdk
