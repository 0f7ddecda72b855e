// LodePNG (Debian's library) from memory, asked for the file's own colour
// type and bit depth so that it converts nothing; CRC and Adler-32 checks as
// by default. It allocates the image itself.
#include <lodepng.h>

#include <cstdlib>

#include "decoder.h"

namespace pngbench {
namespace {

void FreeLodepng(void *pixels) {
    std::free(pixels);
}

class LodepngDecoder final : public Decoder {
public:
    std::string Name() const override { return "lodepng"; }

    void Prepare(const BenchFile &file, Output &out) override {
        const PngHeader &h = file.header;
        out.layout = {};
        out.layout.colorType = h.colorType;
        out.layout.bits = h.depth;
        out.layout.stride = RowBytes(h, h.width);
    }

    bool Decode(const BenchFile &file, Output &out) override {
        LodePNGState state;
        lodepng_state_init(&state);
        state.info_raw.colortype = static_cast<LodePNGColorType>(file.header.colorType);
        state.info_raw.bitdepth = file.header.depth;
        unsigned char *pixels = nullptr;
        unsigned width = 0, height = 0;
        unsigned rc =
            lodepng_decode(&pixels, &width, &height, &state, file.bytes.data(), file.bytes.size());
        lodepng_state_cleanup(&state);
        if (rc != 0) {
            std::free(pixels);
            return Fail(std::string("lodepng: ") + lodepng_error_text(rc));
        }
        out.foreign = pixels;
        out.release = &FreeLodepng;
        out.data = pixels;
        return true;
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeLodepngDecoder() {
    return std::make_unique<LodepngDecoder>();
}

}  // namespace pngbench
