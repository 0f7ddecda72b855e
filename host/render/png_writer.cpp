// The PNG writer, with libpng. libpng reports errors by longjmp, so every
// call into it runs in a function whose frame holds nothing with a
// destructor; the error text is kept and thrown from outside.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/host_error.h"
#include "render/image_writer.h"

namespace pngfilter::host {
namespace {

// Streams 8-bit grey, RGB or RGBA rows through libpng into a stdio stream that stays open.
// PngWriter's methods call the Png* functions, which turn a libpng error into false, and Check
// turns false into a HostError. PngState links the two sides: libpng hands it back to the
// callbacks, which write to its stream and leave the error text in it. Begin must come first,
// since it sets the stream and writes the header, then one WriteRow for each row, then Finish.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *out = nullptr;
    int writeErrno = 0;  // the system's reason when a write failed
    char error[256] = {};
};

// libpng's own write routine says only "Write Error"; this one keeps errno.
void OnPngWrite(png_structp png, png_bytep data, size_t size) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, state->out) != size) {
        // A short write need not set errno, so EIO stands in when it is 0. png_error does not
        // return: it ends in OnPngError.
        state->writeErrno = errno != 0 ? errno : EIO;
        png_error(png, std::strerror(state->writeErrno));
    }
}

void OnPngFlush(png_structp png) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fflush(state->out) != 0) {
        state->writeErrno = errno != 0 ? errno : EIO;
        png_error(png, std::strerror(state->writeErrno));
    }
}

void OnPngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    // Copied before the jump, because the message may lie in a stack frame that the jump discards;
    // text beyond 255 characters is cut.
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

bool PngBegin(PngState *state, std::FILE *out, png_uint_32 width, png_uint_32 height,
              int colourType) {
    // Must precede the libpng calls below: a failure in one of them lands here a second time, with
    // a nonzero value.
    if (setjmp(png_jmpbuf(state->png)) != 0) {
        return false;
    }
    state->out = out;
    png_set_write_fn(state->png, state, &OnPngWrite, &OnPngFlush);
    // libpng refuses to write more than 1,000,000 pixels a side unless told;
    // PNG itself allows 2^31 - 1.
    png_set_user_limits(state->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(state->png, state->info, width, height, 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);
    return true;
}

bool PngRow(PngState *state, const uint8_t *row) {
    // Each function sets its own jump point, as the one set in PngBegin became invalid when that
    // function returned.
    if (setjmp(png_jmpbuf(state->png)) != 0) {
        return false;
    }
    // No length is passed: libpng reads as many bytes as the width and colour type given to
    // PngBegin imply.
    png_write_row(state->png, row);
    return true;
}

bool PngEnd(PngState *state) {
    if (setjmp(png_jmpbuf(state->png)) != 0) {
        return false;
    }
    png_write_end(state->png, nullptr);
    return true;
}

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::FILE *out, std::string name) : out_(out), name_(std::move(name)) {
        state_.png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_, &OnPngError, &OnPngWarning);
        if (state_.png != nullptr) {
            state_.info = png_create_info_struct(state_.png);
        }
        if (state_.png == nullptr || state_.info == nullptr) {
            // A constructor that throws gets no destructor call, so whatever was created is freed
            // here; either pointer may be null.
            png_destroy_write_struct(&state_.png, &state_.info);
            throw HostError(name_ + ": cannot write the image: libpng has no memory");
        }
    }
    ~PngWriter() override { png_destroy_write_struct(&state_.png, &state_.info); }

    void Begin(uint32_t width, uint32_t height, PixelFormat format) override {
        int type = format == PixelFormat::kGrey  ? PNG_COLOR_TYPE_GRAY
                   : format == PixelFormat::kRgb ? PNG_COLOR_TYPE_RGB
                                                 : PNG_COLOR_TYPE_RGB_ALPHA;
        if (width == 0 || height == 0) {
            throw HostError(name_ + ": cannot write an image of " + std::to_string(width) + " x " +
                            std::to_string(height) +
                            " pixels as PNG: PNG requires a width and a height of at least 1");
        }
        Check(PngBegin(&state_, out_, width, height, type));
    }

    void WriteRow(const uint8_t *row) override { Check(PngRow(&state_, row)); }

    void Finish() override {
        Check(PngEnd(&state_));
        // Bytes libpng has written may still sit in the stdio buffer, so a full disk may show only
        // at this flush.
        if (std::fflush(out_) != 0 || std::ferror(out_) != 0) {
            throw HostError(name_ + ": cannot write the image: " + std::strerror(errno));
        }
    }

private:
    void Check(bool ok) {
        if (!ok) {
            throw HostError(name_ + ": cannot write the image: " + state_.error);
        }
    }

    std::FILE *out_;
    std::string name_;
    PngState state_;
};

}  // namespace

// pnm_writer.cpp declares this function itself, so a change of signature has to be made there too.
std::unique_ptr<ImageWriter> MakePngWriter(std::FILE *out, const std::string &name) {
    return std::make_unique<PngWriter>(out, name);
}

}  // namespace pngfilter::host
