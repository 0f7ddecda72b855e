// Helpers for the host tests: the real module, PngSuite, temporary files,
// hand-made PNG files, libpng's decoding as the reference, and running the
// pngfilter command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/driver.h"
#include "module/module_loader.h"
#include "render/renderer.h"

namespace hosttest {

using Bytes = std::vector<uint8_t>;

// The module built beside the tests, loaded once.
const pngfilter::host::Module &TheModule();

// PNGSUITE_DIR, else the PngSuite beside the project.
std::string PngSuiteDir();
std::string PngSuiteFile(const std::string &name);
// Every PngSuite image but the deliberately corrupt x* files.
std::vector<std::string> PngSuiteNames();

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    // Writes bytes to a file in the directory; returns its path.
    std::string Write(const std::string &name, const Bytes &bytes) const;

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string &path);

// Hand-made PNG files: the signature, then the chunks with their CRCs.
Bytes Chunk(const std::string &type, const Bytes &data);
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType,
           uint8_t interlace = 0, uint8_t compression = 0);
Bytes PngFile(const std::vector<Bytes> &chunks);
// A zlib stream of stored (uncompressed) blocks of blockSize bytes each, so
// that where its data lies is known to the byte: 2 header bytes, then per
// block 5 header bytes and the data, then the 4-byte Adler-32.
Bytes StoredZlib(const Bytes &data, size_t blockSize);
// The same with block sizes taken from blockSizes in turn (none of them 0).
Bytes StoredZlib(const Bytes &data, const std::vector<size_t> &blockSizes);
// Those blocks alone, without the zlib header and check; with final unset,
// no block is the last one.
Bytes StoredDeflate(const Bytes &data, const std::vector<size_t> &blockSizes, bool final);
Bytes Zlib(const Bytes &data);
// Rows of rowBytes bytes of a pattern, each behind filter type 0.
Bytes FilteredRows(uint32_t rows, uint32_t rowBytes);

// libpng's decoding to 8-bit RGBA: palette expanded, grey widened, tRNS as
// alpha, 16-bit samples truncated to their high byte, no gamma correction.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgba;
};
RgbaImage LibpngRgba(const std::string &path);

struct PngFacts {
    int colorType = 0;
    int bitDepth = 0;
    bool interlaced = false;
    bool hasGama = false;
    int32_t gama = 0;  // gamma x 100000
    bool hasTrns = false;
};
PngFacts LibpngFacts(const std::string &path);

// Decodes with the host library and renders to RGBA.
struct Rendered {
    pngfilter::host::DecodeResult result;
    pngfilter::host::PixelFormat format = pngfilter::host::PixelFormat::kRgba;
    RgbaImage image;
};
Rendered RenderFile(const std::string &path, uint32_t rowsPerCall = 0);
// A rendered row of any format as RGBA.
Bytes ToRgba(pngfilter::host::PixelFormat format, const uint8_t *row, uint32_t width);

// Runs a program; captures its exit status and both outputs.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CommandResult RunCommand(const std::vector<std::string> &args);
// In a forked child: runs program (a path) with args; exit status 127 if it
// cannot.
[[noreturn]] void ExecProgram(const std::string &program, const std::vector<std::string> &args);
CommandResult RunTool(const std::vector<std::string> &args);  // the pngfilter command
// The program's path found through PATH; empty when it is not installed.
std::string FindProgram(const std::string &name);

}  // namespace hosttest
