// What every contender of the harness implements: a PNG decoder, an inflater
// alone, or a baseline (memcpy, the module's unfilter routines alone). Only
// Decode is timed; Prepare sizes buffers beforehand and the harness releases
// what a library allocated after the clock has stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_file.h"

namespace pngbench {

// How the samples of a decoded image lie in memory, for the check against
// libpng (canonical.h).
struct PixelLayout {
    int colorType = 0;            // PNG colour type of the samples: 0, 2, 3, 4 or 6
    int bits = 8;                 // bits per sample: 1, 2, 4, 8 or 16
    bool littleEndian16 = false;  // 16-bit samples in host order, not PNG's
    bool alphaPlane = false;      // alpha of types 4 and 6 lies in Output::alpha, 1 byte a pixel
    uint64_t stride = 0;          // bytes from one row to the next
    uint64_t offset = 0;          // bytes before the first row's first sample
};

enum class OutputKind {
    kImage,     // decoded pixels, checked against libpng's decoding
    kFiltered,  // the inflated image data, checked against zlib's
    kNone,      // nothing to check (memcpy, the memory baseline)
};

struct Output {
    PixelLayout layout;
    Bytes own;    // a buffer the harness owns (kept from one repetition to the next)
    Bytes alpha;  // the alpha plane, for alphaPlane layouts
    const uint8_t *data = nullptr;
    // A buffer the library allocated, freed with release after the clock stopped.
    void *foreign = nullptr;
    void (*release)(void *) = nullptr;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { Release(); }
    void Release() {
        if (foreign != nullptr) {
            release(foreign);
            foreign = nullptr;
        }
        data = nullptr;
    }
};

// How the module's rows and libpng's non-interlaced rows are kept: the whole
// image (like every other decoder), or one row buffer that each row
// overwrites (for peak-memory measurements).
enum class Sink { kImage, kRows };

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual std::string Name() const = 0;
    virtual OutputKind Kind() const { return OutputKind::kImage; }
    // False when this contender does not apply to the file (shown as "n/a").
    virtual bool Handles(const BenchFile &) const { return true; }
    // Untimed: sizes the output buffers for the file.
    virtual void Prepare(const BenchFile &, Output &) {}
    // Timed. False on failure, with Error() saying why.
    virtual bool Decode(const BenchFile &file, Output &out) = 0;
    // Untimed: the harness is done with the files of the current unit.
    virtual void EndUnit() {}
    const std::string &Error() const { return error_; }
    // Something worth printing about the last decode (the inflate report).
    virtual std::string Note() const { return {}; }
    // True for the module: it maps interlaced files with a gAMA chunk
    // through gamma curves (see canonical.h).
    virtual bool MapsGamma() const { return false; }
    // The most threads of this process seen while the last checked decode
    // ran (0: not watched).
    virtual int Threads() const { return 0; }

protected:
    bool Fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

private:
    std::string error_;
};

// The module through the reference host library: the real libpngfilter.so
// loaded by the host's loader, decoded with the host's file stream, inflate
// stream and output collector. inflater is "zlib" or "isal"; the contender is
// called name, with "+isal" for ISA-L.
std::unique_ptr<Decoder> MakeModuleDecoder(const std::string &modulePath,
                                           const std::string &inflater, Sink sink,
                                           const std::string &name = "module");
// The module through the C interface (pngfilter.h) into RGBA: one
// pngfilter_decode_memory call a file ("c-memory"), one pngfilter_decode_file
// call ("c-file"), or one decoder kept for the run ("c-decoder").
std::unique_ptr<Decoder> MakeCInterfaceDecoder(const std::string &modulePath,
                                               const std::string &name);
// True when the host library offers ISA-L as the inflater of its decoded stream.
bool HostOffersIsal();
// libpng from the file's bytes in memory, or (fromFile) from the file as the
// module reads it.
std::unique_ptr<Decoder> MakeLibpngDecoder(Sink sink, bool fromFile = false);
std::unique_ptr<Decoder> MakeSpngDecoder();
std::unique_ptr<Decoder> MakeStbDecoder();
std::unique_ptr<Decoder> MakeLodepngDecoder();
// The inflaters alone, on the file's IDAT data, into one buffer of the whole
// inflated size: "zlib", "isal" (isal_inflate, streaming state, ISAL_ZLIB;
// "isal-rows" asks for one filtered row a call),
// "libdeflate" (whole buffer).
std::unique_ptr<Decoder> MakeInflaterDecoder(const std::string &name);
// memcpy of the decoded size between two buffers of the harness.
std::unique_ptr<Decoder> MakeMemcpyDecoder();
// The module's unfilter routines alone (linked from its static library): the
// inflated rows copied into one buffer and unfiltered there, each row with
// the one above it. Non-interlaced files only.
std::unique_ptr<Decoder> MakeUnfilterDecoder();
// Does nothing: the baseline of peak-memory measurements.
std::unique_ptr<Decoder> MakeNoneDecoder();

// The inflated image data of the file, by zlib (untimed reference). Throws
// std::runtime_error when zlib cannot inflate it whole.
Bytes InflateWithZlib(const BenchFile &file);

}  // namespace pngbench
