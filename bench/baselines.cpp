// What the decoders are measured against besides each other: memcpy of the
// decoded size, the module's unfilter routines alone, and nothing at all.
#include <cstring>
#include <map>

#include "decode/unfilter.h"
#include "decoder.h"

namespace pngbench {
namespace {

class MemcpyDecoder final : public Decoder {
public:
    std::string Name() const override { return "memcpy"; }
    OutputKind Kind() const override { return OutputKind::kNone; }
    void Prepare(const BenchFile &file, Output &out) override {
        Bytes &source = sources_[&file];
        if (source.size() != file.decodedBytes) {
            source.assign(file.decodedBytes, 0x5a);
        }
        out.own.resize(file.decodedBytes);
    }
    bool Decode(const BenchFile &file, Output &out) override {
        std::memcpy(out.own.data(), sources_[&file].data(), file.decodedBytes);
        out.data = out.own.data();
        return true;
    }
    void EndUnit() override { sources_.clear(); }

private:
    std::map<const BenchFile *, Bytes> sources_;
};

// The inflated rows are copied into the output (standing in for the
// inflater's writes) and unfiltered in place there, each row with the row
// above it as the prior row: no per-row copies, calls or seeks.
class UnfilterDecoder final : public Decoder {
public:
    std::string Name() const override { return "unfilter"; }
    bool Handles(const BenchFile &file) const override { return file.header.interlace == 0; }
    void Prepare(const BenchFile &file, Output &out) override {
        Bytes &filtered = filtered_[&file];
        if (filtered.empty()) {
            filtered = InflateWithZlib(file);
        }
        const PngHeader &h = file.header;
        out.layout = {};
        out.layout.colorType = h.colorType;
        out.layout.bits = h.depth;
        out.layout.stride = file.RowBytes() + 1;
        out.layout.offset = 1;
        out.own.resize(filtered.size());
    }
    bool Decode(const BenchFile &file, Output &out) override {
        const Bytes &filtered = filtered_[&file];
        std::memcpy(out.own.data(), filtered.data(), filtered.size());
        const auto rowBytes = static_cast<uint32_t>(file.RowBytes());
        const uint64_t stride = uint64_t{rowBytes} + 1;
        const uint32_t bits =
            static_cast<uint32_t>(Channels(file.header.colorType)) * file.header.depth;
        const uint32_t distance = bits >= 8 ? bits / 8 : 1;
        uint8_t *row = out.own.data();
        const uint8_t *prior = nullptr;
        for (uint32_t y = 0; y < file.header.height; ++y, row += stride) {
            pngfilter::UnfilterRow(row[0], row + 1, prior, rowBytes, distance);
            prior = row + 1;
        }
        out.data = out.own.data();
        return true;
    }
    void EndUnit() override { filtered_.clear(); }

private:
    std::map<const BenchFile *, Bytes> filtered_;
};

class NoneDecoder final : public Decoder {
public:
    std::string Name() const override { return "none"; }
    OutputKind Kind() const override { return OutputKind::kNone; }
    bool Decode(const BenchFile &, Output &) override { return true; }
};

}  // namespace

std::unique_ptr<Decoder> MakeMemcpyDecoder() {
    return std::make_unique<MemcpyDecoder>();
}

std::unique_ptr<Decoder> MakeUnfilterDecoder() {
    return std::make_unique<UnfilterDecoder>();
}

std::unique_ptr<Decoder> MakeNoneDecoder() {
    return std::make_unique<NoneDecoder>();
}

}  // namespace pngbench
