/*
 * Builds PNG and zlib data byte by byte, decodes files both through the module and through libpng
 * so that tests can compare the two, and runs programs in child processes. The fixture builders
 * nest: rows go into a zlib stream, that into a chunk, and chunks into a file which TempDir can
 * write to disk. Both decoding paths end in 8-bit RGBA with four bytes per pixel, whatever the
 * source format. Programs run with their output sent to files in a TempDir, which are read back
 * once the child has ended.
 */
#include "test_support.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace hosttest {

namespace fs = std::filesystem;
using namespace pngfilter::host;

// The module is loaded on the first call, and later calls return the same object, so its users
// share one loaded copy.
const Module &TheModule() {
    static Module module(PNGFILTER_MODULE_PATH);
    return module;
}

std::string PngSuiteDir() {
    const char *env = std::getenv("PNGSUITE_DIR");
    // A variable that is set but empty counts as unset.
    return env != nullptr && *env != '\0' ? env : PNGSUITE_DEFAULT_DIR;
}

std::string PngSuiteFile(const std::string &name) {
    return PngSuiteDir() + "/" + name;
}

std::vector<std::string> PngSuiteNames() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error argument, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto &entry : fs::directory_iterator(PngSuiteDir(), error)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x') {
            names.push_back(name);
        }
    }
    // Directory order is unspecified; sorting gives tests the same sequence on each machine.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pngfilter-host-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // The error overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
}

std::string TempDir::Write(const std::string &name, const Bytes &bytes) const {
    std::string path = File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// A file that cannot be opened reads as empty, without an exception. RunCommand leans on this when
// its child never got as far as creating an output file.
Bytes ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

void PutBe32(Bytes &out, uint32_t value) {
    // The highest byte goes first: 0x00000102 is appended as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

// The length field counts the data alone, while the CRC covers type and data. For an IHDR with 13
// data bytes the length is 13, the CRC runs over 17 bytes and the chunk takes 25.
Bytes Chunk(const std::string &type, const Bytes &data) {
    Bytes out;
    PutBe32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    return out;
}

// Values go in unchecked, so headers that break the PNG rules can be built too. The fixed 0 is the
// filter method.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, uint8_t interlace,
           uint8_t compression) {
    Bytes data;
    PutBe32(data, width);
    PutBe32(data, height);
    data.insert(data.end(), {bitDepth, colorType, compression, 0, interlace});
    return Chunk("IHDR", data);
}

// Nothing is added after the signature but the given chunks, in their order; the caller supplies
// IEND if the file needs one.
Bytes PngFile(const std::vector<Bytes> &chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes &chunk : chunks) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

Bytes StoredZlib(const Bytes &data, size_t blockSize) {
    return StoredZlib(data, std::vector<size_t>{blockSize});
}

Bytes StoredZlib(const Bytes &data, const std::vector<size_t> &blockSizes) {
    // The header names deflate with a 32 KiB window. Read as one big-endian number, 0x7801 is
    // 30721 = 31 * 991, and zlib requires a multiple of 31.
    Bytes out = {0x78, 0x01};
    Bytes blocks = StoredDeflate(data, blockSizes, true);
    out.insert(out.end(), blocks.begin(), blocks.end());
    // Adler-32 starts from 1 and runs over the uncompressed data, not over the blocks.
    PutBe32(out, static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size()))));
    return out;
}

// Sizes are taken in rotation and the last block is cut to what remains: 10 bytes with sizes {4,
// 3} give blocks of 4, 3 and 3. blockSizes must not be empty, and a block may hold at most 65535
// bytes because its length field has 16 bits.
Bytes StoredDeflate(const Bytes &data, const std::vector<size_t> &blockSizes, bool final) {
    Bytes out;
    size_t at = 0;
    size_t turn = 0;
    // The body runs once even for empty data, giving one block of length 0; a zlib stream needs a
    // final block even then.
    do {
        size_t n = std::min(blockSizes[turn++ % blockSizes.size()], data.size() - at);
        bool last = final && at + n == data.size();
        // Bit 0 marks the final block and the two type bits stay 0 for stored. The rest of the
        // byte is padding, so every block starts on a byte boundary.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        // The length is repeated as its complement, low byte first: n = 5 is written 05 00 FA FF.
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<long>(at),
                   data.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < data.size());
    return out;
}

Bytes Zlib(const Bytes &data) {
    // compressBound gives the worst case, so the buffer cannot be too small; compress2 then sets
    // size to the bytes really used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) {
        throw std::runtime_error("zlib cannot compress the fixture");
    }
    out.resize(size);
    return out;
}

Bytes FilteredRows(uint32_t rows, uint32_t rowBytes) {
    Bytes out;
    for (uint32_t r = 0; r < rows; ++r) {
        out.push_back(0);
        for (uint32_t i = 0; i < rowBytes; ++i) {
            // The pattern wraps at 256: in row 2, byte 20 is 14 + 260 = 274, stored as 18.
            out.push_back(static_cast<uint8_t>(r * 7 + i * 13));
        }
    }
    return out;
}

namespace {

// Owns the file and the libpng structures. LibpngFacts and LibpngRgba keep it in their own frame,
// so it is released when they throw after a failed read. If the file does not open, the
// constructor throws before there is anything to release.
struct PngReader {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit PngReader(const std::string &path) {
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            throw std::runtime_error("cannot open " + path);
        }
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
    }
    ~PngReader() {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
    }
};

// libpng longjmps on errors; these frames hold nothing with a destructor.
bool ReadFacts(PngReader &r, PngFacts *facts) {
    // A libpng error in the calls below comes back here with a nonzero value, so the jump target
    // must be set before the first of them.
    if (setjmp(png_jmpbuf(r.png)) != 0) {
        return false;
    }
    png_read_info(r.png, r.info);
    facts->colorType = png_get_color_type(r.png, r.info);
    facts->bitDepth = png_get_bit_depth(r.png, r.info);
    facts->interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    png_fixed_point gama = 0;
    facts->hasGama = png_get_gAMA_fixed(r.png, r.info, &gama) != 0;
    facts->gama = gama;
    facts->hasTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    return true;
}

bool ReadRgbaHeader(PngReader &r, RgbaImage *image) {
    if (setjmp(png_jmpbuf(r.png)) != 0) {
        return false;
    }
    png_read_info(r.png, r.info);
    // Expanding turns palette entries into RGB, widens grey of fewer than 8 bits and makes tRNS an
    // alpha channel.
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_gray_to_rgb(r.png);
    // Adds an opaque alpha only where the pixels have none after expansion, so alpha from tRNS is
    // kept.
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.png);
    // The transformations must be requested before this call, which fixes the output layout.
    // LibpngRgba's row size of width * 4 depends on them.
    png_read_update_info(r.png, r.info);
    image->width = png_get_image_width(r.png, r.info);
    image->height = png_get_image_height(r.png, r.info);
    return true;
}

bool ReadRgbaRows(PngReader &r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png)) != 0) {
        return false;
    }
    png_read_image(r.png, rows);
    return true;
}

}  // namespace

PngFacts LibpngFacts(const std::string &path) {
    PngReader reader(path);
    PngFacts facts;
    if (!ReadFacts(reader, &facts)) {
        throw std::runtime_error("libpng cannot read " + path);
    }
    return facts;
}

RgbaImage LibpngRgba(const std::string &path) {
    PngReader reader(path);
    RgbaImage image;
    if (!ReadRgbaHeader(reader, &image)) {
        throw std::runtime_error("libpng cannot decode " + path);
    }
    // Widening before the multiplication matters: 65536 x 65536 would come to 0 in 32 bits.
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        // These pointers reach into image.rgba, which must not be resized until the rows are read.
        rows[y] = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
    }
    if (!ReadRgbaRows(reader, rows.data())) {
        throw std::runtime_error("libpng cannot decode " + path);
    }
    return image;
}

// The row must hold width pixels without gaps, of 1, 3 or 4 bytes by format. A grey pixel 7
// becomes 7, 7, 7, 255.
Bytes ToRgba(PixelFormat format, const uint8_t *row, uint32_t width) {
    Bytes out;
    out.reserve(static_cast<size_t>(width) * 4);
    for (uint32_t x = 0; x < width; ++x) {
        switch (format) {
            case PixelFormat::kGrey: out.insert(out.end(), {row[x], row[x], row[x], 255}); break;
            case PixelFormat::kRgb:
                out.insert(out.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
                break;
            case PixelFormat::kRgba: out.insert(out.end(), row + 4 * x, row + 4 * x + 4); break;
        }
    }
    return out;
}

// The renderer exists only once onHeader has run, and onRow uses it without a check, so the header
// has to arrive first. If it never does, the image stays 0 x 0 and the result tells how decoding
// went.
Rendered RenderFile(const std::string &path, uint32_t rowsPerCall) {
    Rendered rendered;
    std::unique_ptr<Renderer> renderer;
    Bytes line;
    DecodeOptions options;
    options.rowsPerCall = rowsPerCall;
    // Both callbacks refer to locals of this function, so they may be called only while DecodeFile
    // runs.
    options.onHeader = [&](const FilterImageInfo &info) {
        renderer = std::make_unique<Renderer>(info);
        line.resize(renderer->RowBytes());
        rendered.format = renderer->Format();
        rendered.image.width = renderer->Width();
        rendered.image.height = renderer->Height();
    };
    options.onRow = [&](const DeliveredRow &row) {
        renderer->Render(row, line.data());
        Bytes rgba = ToRgba(renderer->Format(), line.data(), renderer->Width());
        // Rows are appended in the order of delivery.
        rendered.image.rgba.insert(rendered.image.rgba.end(), rgba.begin(), rgba.end());
        return true;
    };
    rendered.result = DecodeFile(TheModule(), path, options);
    return rendered;
}

// The argument pointers borrow from program and args, which stay alive until the exec replaces the
// process. execv does not search PATH, hence the need for a path.
void ExecProgram(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers that the
    // child inherited from the test.
    _exit(127);
}

CommandResult RunCommand(const std::vector<std::string> &args) {
    TempDir dir;
    // Output goes to files, not pipes, so a child that prints a lot cannot block while the parent
    // waits for it.
    std::string outPath = dir.File("out");
    std::string errPath = dir.File("err");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // This never returns, so the child does not run TempDir's destructor and delete the files
        // the parent will read.
        ExecProgram(args[0], {args.begin() + 1, args.end()});
    }
    CommandResult result;
    int status = 0;
    // exitCode keeps its -1 if the fork failed or a signal ended the child.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    Bytes out = ReadFileBytes(outPath);
    Bytes err = ReadFileBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

CommandResult RunTool(const std::vector<std::string> &args) {
    // This path is fixed at build time; PNGFILTER_TEST_CLI has no effect here, unlike in ToolPath.
    std::vector<std::string> all = {PNGFILTER_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all);
}

std::string FindProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // For "/a:/b" start goes 0, 3, 6 and the loop ends, as 6 is past the length of 5.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry is skipped, not taken as the current directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace hosttest
