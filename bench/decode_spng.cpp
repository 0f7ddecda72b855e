// libspng from memory into one buffer, in the file's own format
// (SPNG_FMT_PNG: no conversion, 16-bit samples in host order), with its
// default checks.
#include <spng.h>

#include "decoder.h"

namespace pngbench {
namespace {

// Decodes a PNG held in memory through a libspng context that lives for a single Decode call.
// Prepare records the layout and sizes out.own to stride times height; Decode then writes into
// that buffer, so Prepare must have run for the same file first.
class SpngDecoder final : public Decoder {
public:
    std::string Name() const override { return "spng"; }

    void Prepare(const BenchFile &file, Output &out) override {
        const PngHeader &h = file.header;
        out.layout = {};
        out.layout.colorType = h.colorType;
        out.layout.bits = h.depth;
        out.layout.littleEndian16 = true;
        out.layout.stride = RowBytes(h, h.width);
        out.own.resize(out.layout.stride * h.height);
    }

    bool Decode(const BenchFile &file, Output &out) override {
        spng_ctx *ctx = spng_ctx_new(0);
        if (ctx == nullptr) {
            return Fail("spng cannot start");
        }
        int rc = spng_set_png_buffer(ctx, file.bytes.data(), file.bytes.size());
        size_t size = 0;
        if (rc == 0) {
            rc = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
        }
        // The buffer was sized from the header alone, so libspng's own figure has to agree before
        // it writes there. This early return frees ctx itself because it skips the shared free
        // below.
        if (rc == 0 && size != out.own.size()) {
            spng_ctx_free(ctx);
            return Fail("spng: unexpected image size");
        }
        if (rc == 0) {
            rc = spng_decode_image(ctx, out.own.data(), size, SPNG_FMT_PNG, 0);
        }
        // Freed before rc is examined, so success and failure share one release.
        spng_ctx_free(ctx);
        if (rc != 0) {
            return Fail(std::string("spng: ") + spng_strerror(rc));
        }
        out.data = out.own.data();
        return true;
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeSpngDecoder() {
    return std::make_unique<SpngDecoder>();
}

}  // namespace pngbench
