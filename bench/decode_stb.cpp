// stb_image, compiled here from Debian's header with this build's flags, as
// a single-header library is meant to be used: stbi_load_from_memory with
// the file's own channel count (req_comp 0). It always delivers 8-bit
// samples (16-bit ones reduced to their high byte) and expands palettes.
#include "decoder.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace pngbench {
namespace {

void FreeStb(void *pixels) {
    stbi_image_free(pixels);
}

class StbDecoder final : public Decoder {
public:
    std::string Name() const override { return "stb_image"; }

    void Prepare(const BenchFile &file, Output &out) override {
        // The channels stb delivers: palettes expanded (with alpha when tRNS
        // gives it), a colour key turned into an alpha channel.
        const PngHeader &h = file.header;
        int channels = Channels(h.colorType);
        if (h.colorType == 3) {
            channels = file.hasTrns ? 4 : 3;
        } else if (file.colorKey) {
            channels += 1;
        }
        static const int kTypes[5] = {0, 0, 4, 2, 6};
        out.layout = {};
        out.layout.colorType = kTypes[channels];
        out.layout.bits = 8;
        out.layout.stride = uint64_t{h.width} * channels;
    }

    bool Decode(const BenchFile &file, Output &out) override {
        int width = 0, height = 0, channels = 0;
        stbi_uc *pixels = stbi_load_from_memory(
            file.bytes.data(), static_cast<int>(file.bytes.size()), &width, &height, &channels, 0);
        if (pixels == nullptr) {
            return Fail(std::string("stb_image: ") + stbi_failure_reason());
        }
        out.foreign = pixels;
        out.release = &FreeStb;
        out.data = pixels;
        return true;
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeStbDecoder() {
    return std::make_unique<StbDecoder>();
}

}  // namespace pngbench
