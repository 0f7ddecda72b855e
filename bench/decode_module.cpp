// The module as a host sees it: host::DecodeFile, which opens the file with
// the host's buffered file stream, drives VwStreamOpen, VwStreamSection (whose
// request 19 opens the host's inflate stream) and the read calls, and hands
// every delivered row to the callback below.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "busy_threads.h"
#include "decoder.h"
#include "module/driver.h"
#include "module/module_loader.h"

namespace pngbench {
namespace {

namespace host = pngfilter::host;

class ModuleDecoder final : public Decoder {
public:
    ModuleDecoder(const std::string &modulePath, const std::string &inflater, Sink sink,
                  const std::string &name)
        : module_(modulePath), inflater_(inflater), sink_(sink), name_(name) {
        if (inflater == "isal") {
#if defined(PNGFILTER_HAVE_ISAL)
            options_.inflate.inflater = host::InflateOptions::Inflater::kIsal;
#else
            throw std::runtime_error("the host library offers no ISA-L inflater");
#endif
        } else if (inflater == "zlib") {
            // Not the host's default, which is ISA-L where it is built in.
            options_.inflate.inflater = host::InflateOptions::Inflater::kZlib;
        } else if (inflater == "parallel") {
            options_.inflate.inflater = host::InflateOptions::Inflater::kParallel;
        } else if (inflater == "auto") {
            options_.inflate.inflater = host::InflateOptions::Inflater::kAuto;
        } else {
            throw std::runtime_error("unknown inflater " + inflater);
        }
        options_.onRow = [this](const host::DeliveredRow &row) { return Keep(row); };
    }

    std::string Name() const override {
        return name_ + (inflater_ == "zlib" ? "" : "+" + inflater_);
    }

    void Prepare(const BenchFile &file, Output &out) override {
        // What the module delivers: 16-bit samples as 8, 2-bit as 4, alpha apart.
        const PngHeader &h = file.header;
        PixelLayout &layout = out.layout;
        layout.colorType = h.colorType;
        layout.bits = h.depth == 16 ? 8 : h.depth == 2 ? 4 : h.depth;
        layout.alphaPlane = (h.colorType & 4) != 0;
        int colour = Channels(h.colorType) - (layout.alphaPlane ? 1 : 0);
        layout.stride = (uint64_t{h.width} * colour * layout.bits + 7) / 8;
        layout.offset = 0;
        uint64_t rows = sink_ == Sink::kImage ? h.height : 1;
        out.own.resize(layout.stride * rows);
        out.alpha.resize(layout.alphaPlane ? uint64_t{h.width} * rows : 0);
    }

    bool MapsGamma() const override {
        return true;
    }
    int Threads() const override {
        return threads_;
    }
    void EndUnit() override {
        watched_.clear();
        threads_ = 0;
    }

    bool Decode(const BenchFile &file, Output &out) override {
        out_ = &out;
        // The first decode of each file counts the threads that ran for it
        // now and then (the later, timed ones do not).
        watching_ = watched_.insert(&file).second;
        if (watching_) busy_.Start();
        host::DecodeResult result = host::DecodeFile(module_, file.path, options_);
        if (watching_) threads_ = std::max(threads_, busy_.Count());
        report_ = result.inflate;
        filtered_ = static_cast<double>(file.filteredBytes);
        if (result.status != host::DecodeStatus::kComplete) {
            return Fail(result.message.empty() ? "the decode did not complete" : result.message);
        }
        if (result.rowsDelivered != file.header.height || badRow_) {
            badRow_ = false;
            return Fail("the rows delivered do not match the image");
        }
        out.data = out.own.data();
        return true;
    }

    // What the inflate stream did: how much it inflated against the data's
    // size, and the cursors and checkpoints it kept.
    std::string Note() const override {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s; inflated %.2fx the image data; %u clones, %u rewinds, %u restores; "
                      "at most %u cursors (%.1f MiB), checkpoints %.1f MiB",
                      report_.inflater.c_str(),
                      filtered_ > 0 ? static_cast<double>(report_.bytesInflated) / filtered_ : 0,
                      report_.clones, report_.rewinds, report_.restores, report_.peakCursors,
                      static_cast<double>(report_.peakCursorMemory) / (1 << 20),
                      static_cast<double>(report_.peakCheckpointMemory) / (1 << 20));
        return text;
    }

private:
    bool Keep(const host::DeliveredRow &row) {
        if (watching_ && row.index % 32 == 0) threads_ = std::max(threads_, busy_.Count());
        Output &out = *out_;
        uint64_t y = sink_ == Sink::kImage ? row.index : 0;
        if (row.colourBytes != out.layout.stride || (y + 1) * out.layout.stride > out.own.size()) {
            badRow_ = true;
            return false;
        }
        std::memcpy(out.own.data() + y * out.layout.stride, row.colour, row.colourBytes);
        if (row.alpha != nullptr && !out.alpha.empty()) {
            std::memcpy(out.alpha.data() + y * row.alphaBytes, row.alpha, row.alphaBytes);
        }
        return true;
    }

    host::Module module_;
    std::string inflater_;
    Sink sink_;
    std::string name_;
    host::DecodeOptions options_;
    host::InflateReport report_;
    double filtered_ = 0;
    Output *out_ = nullptr;
    bool badRow_ = false;
    std::set<const BenchFile *> watched_;
    bool watching_ = false;
    BusyThreads busy_;
    int threads_ = 0;  // the most seen in this unit
};

}  // namespace

bool HostOffersIsal() {
#if defined(PNGFILTER_HAVE_ISAL)
    return true;
#else
    return false;
#endif
}

std::unique_ptr<Decoder> MakeModuleDecoder(const std::string &modulePath,
                                           const std::string &inflater, Sink sink,
                                           const std::string &name) {
    return std::make_unique<ModuleDecoder>(modulePath, inflater, sink, name);
}

}  // namespace pngbench
