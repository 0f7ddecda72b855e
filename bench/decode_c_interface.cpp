// The module through the C interface of pngfilter.h, into 8-bit RGBA:
// "c-memory" with one pngfilter_decode_memory call a file from its bytes in
// memory (the library allocates the pixels; they are freed after the clock
// has stopped), "c-file" the same with pngfilter_decode_file from its path
// (as libpng-file reads it), "c-decoder" with one pngfilter_decoder kept for
// the whole run and decoding from memory into the harness's buffer, as a
// host decoding many files would.
#include <pngfilter/pngfilter.h>

#include <cstdlib>

#include "decoder.h"

namespace pngbench {
namespace {

// The module the harness measures, before the first C interface call loads
// one.
bool UseModule(const std::string &modulePath, std::string *why) {
    static const int loaded = [&] {
        pngfilter_set_module_path(modulePath.c_str());
        return pngfilter_load_module(nullptr, 0);
    }();
    if (loaded != PNGFILTER_OK) *why = "the C interface cannot load " + modulePath;
    return loaded == PNGFILTER_OK;
}

void FreeImage(void *image) {
    pngfilter_image_free(static_cast<pngfilter_image *>(image));
    delete static_cast<pngfilter_image *>(image);
}

PixelLayout Rgba8(const BenchFile &file) {
    PixelLayout layout;
    layout.colorType = 6;
    layout.bits = 8;
    layout.stride = uint64_t{file.header.width} * 4;
    return layout;
}

class CWholeDecoder final : public Decoder {
public:
    CWholeDecoder(std::string modulePath, bool fromFile)
        : modulePath_(std::move(modulePath)), fromFile_(fromFile) {}
    std::string Name() const override { return fromFile_ ? "c-file" : "c-memory"; }

    void Prepare(const BenchFile &file, Output &out) override { out.layout = Rgba8(file); }

    bool Decode(const BenchFile &file, Output &out) override {
        std::string why;
        if (!UseModule(modulePath_, &why)) return Fail(why);
        auto *image = new pngfilter_image{};
        const int rc = fromFile_
                           ? pngfilter_decode_file(file.path.c_str(), PNGFILTER_FORMAT_RGBA8, image)
                           : pngfilter_decode_memory(file.bytes.data(), file.bytes.size(),
                                                     PNGFILTER_FORMAT_RGBA8, image);
        if (rc != PNGFILTER_OK) {
            std::string message = Name();
            message.append(": ").append(image->message);
            FreeImage(image);
            return Fail(message);
        }
        out.foreign = image;
        out.release = &FreeImage;
        out.data = image->pixels;
        return true;
    }

private:
    std::string modulePath_;
    bool fromFile_;
};

class CDecoderDecoder final : public Decoder {
public:
    explicit CDecoderDecoder(std::string modulePath) : modulePath_(std::move(modulePath)) {}
    ~CDecoderDecoder() override { pngfilter_decoder_free(decoder_); }
    std::string Name() const override { return "c-decoder"; }

    void Prepare(const BenchFile &file, Output &out) override {
        out.layout = Rgba8(file);
        out.own.resize(out.layout.stride * file.header.height);
    }

    bool Decode(const BenchFile &file, Output &out) override {
        std::string why;
        if (!UseModule(modulePath_, &why)) return Fail(why);
        if (decoder_ == nullptr && (decoder_ = pngfilter_decoder_new()) == nullptr) {
            return Fail("c-decoder: no memory for a decoder");
        }
        int rc = pngfilter_decoder_set_memory(decoder_, file.bytes.data(), file.bytes.size());
        if (rc == PNGFILTER_OK) {
            rc = pngfilter_decoder_decode(decoder_, PNGFILTER_FORMAT_RGBA8, out.own.data(), 0,
                                          out.own.size());
        }
        if (rc != PNGFILTER_OK) {
            return Fail(std::string("c-decoder: ") + pngfilter_decoder_message(decoder_));
        }
        out.data = out.own.data();
        return true;
    }

private:
    std::string modulePath_;
    pngfilter_decoder *decoder_ = nullptr;
};

}  // namespace

std::unique_ptr<Decoder> MakeCInterfaceDecoder(const std::string &modulePath,
                                               const std::string &name) {
    if (name == "c-decoder") return std::make_unique<CDecoderDecoder>(modulePath);
    return std::make_unique<CWholeDecoder>(modulePath, name == "c-file");
}

}  // namespace pngbench
