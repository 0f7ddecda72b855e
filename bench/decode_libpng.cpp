// libpng as its manual shows: a png_read_row loop from memory (or, as
// libpng-file, from the file opened with fopen and read through png_init_io,
// the footing of the module, which opens and reads the file itself), 16-bit
// samples stripped to 8 bits (png_set_strip_16, the high byte, as the module
// delivers them), Adam7 through png_set_interlace_handling into the whole
// image, no other transformation. CRCs and Adler-32 are checked, libpng's
// default.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "decoder.h"

namespace pngbench {
namespace {

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (count > reader->size - reader->at) {
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

void OnError(png_structp png, png_const_charp message) {
    auto *why = static_cast<std::string *>(png_get_error_ptr(png));
    *why = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The rows, into the output's buffer (one row buffer when it holds only one),
// read from memory (reader) or from the file (reader null, file open);
// false when libpng gave up.
bool ReadRows(png_structp png, png_infop info, Reader *reader, FILE *file, Output &out) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    if (reader != nullptr) {
        png_set_read_fn(png, reader, &ReadFromMemory);
    } else {
        png_init_io(png, file);
    }
    png_read_info(png, info);
    png_set_strip_16(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const uint64_t stride = out.layout.stride;
    const bool oneRow = out.own.size() == stride && height > 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, out.own.data() + (oneRow ? 0 : y * stride), nullptr);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

class LibpngDecoder final : public Decoder {
public:
    LibpngDecoder(Sink sink, bool fromFile) : sink_(sink), fromFile_(fromFile) {}
    std::string Name() const override { return fromFile_ ? "libpng-file" : "libpng"; }

    void Prepare(const BenchFile &file, Output &out) override {
        const PngHeader &h = file.header;
        out.layout = {};
        out.layout.colorType = h.colorType;
        out.layout.bits = h.depth == 16 ? 8 : h.depth;
        out.layout.stride = RowBytes(h, h.width) / (h.depth == 16 ? 2 : 1);
        bool rows = sink_ == Sink::kRows && h.interlace == 0;
        out.own.resize(out.layout.stride * (rows ? 1 : h.height));
    }

    bool Decode(const BenchFile &file, Output &out) override {
        std::string why;
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, &OnError, &OnWarning);
        if (png == nullptr) {
            return Fail("libpng cannot start");
        }
        png_infop info = png_create_info_struct(png);
        Reader reader{file.bytes.data(), file.bytes.size(), 0};
        FILE *stream = nullptr;
        if (fromFile_) {
            stream = std::fopen(file.path.c_str(), "rb");
            if (stream == nullptr) {
                png_destroy_read_struct(&png, &info, nullptr);
                return Fail(file.path + ": cannot be opened");
            }
        }
        bool ok = ReadRows(png, info, fromFile_ ? nullptr : &reader, stream, out);
        png_destroy_read_struct(&png, &info, nullptr);
        if (stream != nullptr) {
            std::fclose(stream);
        }
        if (!ok) {
            return Fail("libpng: " + why);
        }
        out.data = out.own.data();
        return true;
    }

private:
    Sink sink_;
    bool fromFile_;
};

}  // namespace

std::unique_ptr<Decoder> MakeLibpngDecoder(Sink sink, bool fromFile) {
    return std::make_unique<LibpngDecoder>(sink, fromFile);
}

}  // namespace pngbench
