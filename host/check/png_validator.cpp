/*
 * Checks a PNG in two stages: a walk over the chunks that stops at the first problem, then a
 * decode by the filter module, run when the walk found nothing. The walk reads strictly forward,
 * and each step judges one chunk against state the earlier ones left: header, palette size, chunk
 * order and the image data checker. The FileStream overload wraps its input in a stdio stream so
 * that the same walk serves both. CheckPngFile sorts out read failures before it looks at the
 * walk's verdict, and uses the walk's palette size and first IDAT offset for the decode.
 */
#include "check/png_validator.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "check/chunk_contents.h"
#include "check/chunk_order.h"
#include "check/image_data_check.h"
#include "check/palette_index_check.h"
#include "check/png_bytes.h"
#include "check/png_header.h"
#include "module/driver.h"
#include "module/file_stream.h"
#include "module/host_error.h"

namespace pngfilter::host {
namespace {

// Chunk data pass through one block of this size, so a chunk that declares up to 2147483647 bytes
// is never held whole.
constexpr size_t kReadBlock = 64 * 1024;

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// On a match the file is left just past the eight bytes, where Step() expects the first length
// field.
std::optional<PngProblem> SignatureProblem(std::FILE *file) {
    uint8_t signature[8];
    size_t n = std::fread(signature, 1, sizeof signature, file);
    if (n == sizeof signature && std::memcmp(signature, kPngSignature, n) == 0) {
        return std::nullopt;
    }
    // Has to come before the prefix comparison below, which would count zero bytes as a match.
    if (n == 0) {
        return PngProblem{"", 0, "the file is empty"};
    }
    if (n >= 4 && std::memcmp(signature + 1, "PNG", 3) == 0) {
        return PngProblem{"", 0,
                          "the PNG signature is damaged, the way a text-mode transfer damages "
                          "it (line endings or the top bit changed); transfer it as binary"};
    }
    if (n < sizeof signature && std::memcmp(signature, kPngSignature, n) == 0) {
        return PngProblem{"", 0, "the file ends inside the PNG signature (it is cut short)"};
    }
    return PngProblem{"", 0, "not a PNG file: it does not start with the PNG signature"};
}

// Counts by reading, which needs no seek and leaves the file at its end; the caller ends the walk
// with the result.
uint64_t BytesLeft(std::FILE *file) {
    uint8_t block[4096];
    uint64_t count = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) != 0) {
        count += n;
    }
    return count;
}

// The chunk walk, one chunk per Step().
class Walk {
public:
    explicit Walk(std::FILE *file) : file_(file) {}

    // The offset and palette size are returned with a problem too, but then they cover just the
    // chunks before the walk stopped.
    PngStructure Run() {
        std::optional<PngProblem> problem = SignatureProblem(file_);
        while (!problem && !done_) {
            problem = Step();
        }
        return {problem, firstIdat_, paletteEntries_};
    }

private:
    std::optional<PngProblem> Problem(const std::string &chunk, uint64_t offset,
                                      const std::string &what) const {
        return PngProblem{chunk, offset, what};
    }

    // The image data are over: what is missing from them.
    std::optional<PngProblem> EndImageData() {
        // Both the IEND chunk and the end of the file lead here, so the flag keeps Finish() from
        // running twice. Without a checker there were no image data to judge.
        if (!image_ || imageEnded_) {
            return std::nullopt;
        }
        imageEnded_ = true;
        std::string problem = image_->Finish();
        if (problem.empty()) return std::nullopt;
        // Missing data are blamed on the last IDAT chunk fed, where more should have followed.
        return Problem("IDAT", lastIdat_, problem);
    }

    // Reads one chunk: length and type, data, CRC. Framing and CRC are judged before order and
    // contents, so that damaged bytes are reported as damage and not as whatever they happen to
    // mean. The header, the palette size, iendSeen_ and offset_ change only after the chunk has
    // passed each test.
    std::optional<PngProblem> Step() {
        uint8_t head[8];
        size_t n = std::fread(head, 1, sizeof head, file_);
        // After a short read the type bytes may be unset, so the full count is tested first.
        bool idat = n == sizeof head && std::memcmp(head + 4, "IDAT", 4) == 0;
        // Judged at IEND (or where the file ends), so that an IDAT chunk out
        // of its run is blamed for itself rather than for the data's end.
        if (n < sizeof head || std::memcmp(head + 4, "IEND", 4) == 0) {
            if (auto problem = EndImageData()) return problem;
        }
        // Comes before the short-header test, so that three stray bytes after IEND count as
        // trailing data and not as a cut header. The bytes just read belong to the count: 8 here
        // and 92 still unread make 100.
        if (iendSeen_ && n != 0) {
            return Problem("", offset_,
                           std::to_string(n + BytesLeft(file_)) + " bytes follow the IEND chunk");
        }
        // The one way the walk ends without a problem: no bytes at a chunk boundary, with IEND
        // already seen.
        if (n == 0) {
            done_ = true;
            return iendSeen_ ? std::nullopt
                             : Problem("", offset_,
                                       "the file ends without an IEND chunk (it may be cut "
                                       "short)");
        }
        if (n < sizeof head) {
            return Problem("", offset_, "the file ends inside a chunk header (it is cut short)");
        }
        uint32_t length = Be32(head);
        const uint8_t *typeBytes = head + 4;
        std::string type = ChunkTypeText(typeBytes);
        for (int i = 0; i < 4; ++i) {
            if (!IsLetter(typeBytes[i])) {
                return Problem(type, offset_,
                               "not a chunk type: PNG's chunk types are four letters (the file "
                               "is damaged here)");
            }
        }
        if (length > kMaxChunkLength) {
            return Problem(type, offset_,
                           "the chunk length " + std::to_string(length) +
                               " is over PNG's limit of 2147483647 (the file is damaged here)");
        }
        // The checker needs the header, so an IDAT chunk before IHDR is not fed; it still reaches
        // the order check below. Later IDAT chunks continue in the same checker, as their data
        // form one stream.
        if (idat && !image_ && headerKnown_) {
            image_ = std::make_unique<ImageDataCheck>(header_);
            firstIdat_ = offset_;
        }
        bool feed = idat && image_ && !imageEnded_;
        if (feed) lastIdat_ = offset_;

        // Held back until the CRC, order and contents have been judged, so that a damaged chunk is
        // reported by its CRC and not by the decompression error it causes.
        std::string imageProblem;
        // PNG's CRC covers the type and the data but not the length, so it starts with the four
        // type bytes.
        uint32_t crc = crc32(0, typeBytes, 4);
        kept_.clear();
        uint8_t block[kReadBlock];
        for (uint32_t left = length; left != 0;) {
            size_t want = left < sizeof block ? left : sizeof block;
            size_t got = std::fread(block, 1, want, file_);
            crc = crc32(crc, block, static_cast<uInt>(got));
            // Just the start of the data is kept, for ChunkContentsProblem and the header; the CRC
            // and the image check see the rest as it passes.
            if (kept_.size() < kKeptChunkBytes) {
                size_t room = kKeptChunkBytes - kept_.size();
                kept_.insert(kept_.end(), block, block + (got < room ? got : room));
            }
            // After a first image problem the loop reads on for the CRC alone.
            if (feed && imageProblem.empty()) {
                imageProblem = image_->Feed(block, got);
            }
            // Reduced before the test, so that length - left is what the file really holds: 100
            // declared and 40 read leave 60, and the message says 40.
            left -= static_cast<uint32_t>(got);
            if (got < want) {
                return Problem(type, offset_,
                               "the file ends inside the chunk: it declares " +
                                   std::to_string(length) + " bytes of data and " +
                                   std::to_string(length - left) + " are there (it is cut short)");
            }
        }
        // The loop above does not run for an empty chunk, so the checker hears of it here.
        if (feed && length == 0) imageProblem = image_->Feed(nullptr, 0);
        uint8_t stored[4];
        if (std::fread(stored, 1, 4, file_) != 4) {
            return Problem(type, offset_, "the file ends before the chunk's CRC (it is cut short)");
        }
        if (Be32(stored) != crc) {
            return Problem(type, offset_,
                           "the CRC is wrong: stored " + Hex32(Be32(stored)) +
                               ", the chunk's bytes give " + Hex32(crc) +
                               " (the chunk is damaged)");
        }
        // Bit 0x20 is what makes an ASCII letter lower case: 'A' is 0x41, 'a' is 0x61.
        if ((typeBytes[2] & 0x20) != 0) {
            return Problem(type, offset_,
                           "the third letter of the chunk type is lower case, which PNG "
                           "reserves for future use");
        }
        // Order goes first because the contents check uses header_ and paletteEntries_, which an
        // earlier chunk must have set.
        std::string problem = order_.Next(type, headerKnown_ ? header_.colorType : 0);
        if (problem.empty()) {
            problem = ChunkContentsProblem({type, length, kept_.data()}, header_, paletteEntries_);
        }
        if (problem.empty()) problem = imageProblem;
        if (!problem.empty()) return Problem(type, offset_, problem);

        if (type == "IHDR") {
            header_ = ParsePngHeader(kept_.data());
            headerKnown_ = true;
        } else if (type == "PLTE") {
            // An entry is three bytes, so 768 bytes of data are 256 entries.
            paletteEntries_ = length / 3;
        } else if (type == "IEND") {
            iendSeen_ = true;
        }
        // Length, type and CRC take four bytes each beside the data: IHDR at offset 8 with 13
        // bytes puts the next chunk at 33.
        offset_ += uint64_t{length} + 12;
        return std::nullopt;
    }

    std::FILE *file_;
    // Where the current chunk starts, counted here instead of asked of the file, so that input
    // without seeking works. SignatureProblem has read the first eight bytes by then.
    uint64_t offset_ = sizeof kPngSignature;
    bool done_ = false;
    bool iendSeen_ = false;
    ChunkOrder order_;
    PngHeader header_;
    bool headerKnown_ = false;
    uint32_t paletteEntries_ = 0;
    std::unique_ptr<ImageDataCheck> image_;
    bool imageEnded_ = false;
    uint64_t firstIdat_ = 0;
    uint64_t lastIdat_ = 0;
    std::vector<uint8_t> kept_;
};

// The driver's sentence without the file name it starts with.
std::string WithoutFile(const std::string &message, const std::string &path) {
    // With path "a.png", "a.png: too short" becomes "too short"; a message without that prefix
    // comes back whole. RunCheck puts the file's name in front again.
    std::string prefix = path + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace

PngStructure CheckPngStructure(std::FILE *file) {
    return Walk(file).Run();
}

PngStructure CheckPngStructure(FileStream &file, int *readError) {
    // Holds a read position of its own, starting at 0. It lives on this stack frame, so the stream
    // using it has to be closed before the return.
    struct Cursor {
        FileStream *file;
        int64_t offset;
    } cursor{&file, 0};
    cookie_io_functions_t functions{};
    functions.read = [](void *cookie, char *out, size_t count) -> ssize_t {
        auto *at = static_cast<Cursor *>(cookie);
        int64_t n = at->file->ReadBytes(at->offset, reinterpret_cast<uint8_t *>(out), count);
        // -1 sets the stream's error flag, which is tested after the walk; a count of 0 is passed
        // on as the end of the file.
        if (n < 0) {
            return -1;
        }
        at->offset += n;
        return static_cast<ssize_t>(n);
    };
    *readError = 0;
    std::FILE *stream = fopencookie(&cursor, "rb", functions);
    if (stream == nullptr) {
        *readError = errno != 0 ? errno : EIO;
        // This empty result carries no problem, so callers must look at readError first.
        return {};
    }
    // Cleared so that a value left by an earlier call is not taken for the cause of a failed read.
    errno = 0;
    PngStructure structure = Walk(stream).Run();
    // errno may be unset after a failed read: EIO names it all the same.
    if (std::ferror(stream) != 0) {
        *readError = errno != 0 ? errno : EIO;
    }
    std::fclose(stream);
    return structure;
}

std::optional<std::string> CheckPngFile(const Module &module, const std::string &path,
                                        const DecodeOptions &options) {
    struct stat status {};
    if (path != "-" && ::stat(path.c_str(), &status) != 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    // Opening a directory for reading can succeed and fail only at the first read, so it is named
    // here.
    if (path != "-" && S_ISDIR(status.st_mode)) {
        return std::string("cannot be read: it is a directory");
    }
    std::unique_ptr<FileStream> file;
    try {
        file = FileStream::Open(path);
    } catch (const HostError &error) {
        // In check's words for a file it cannot read.
        std::string why = WithoutFile(error.what(), FileStream::NameFor(path));
        // For example, "cannot open the file: Permission denied" becomes "cannot be read:
        // Permission denied".
        const std::string cannotOpen = "cannot open the file: ";
        return why.rfind(cannotOpen, 0) == 0 ? "cannot be read: " + why.substr(cannotOpen.size())
                                             : why;
    }
    int readError = 0;
    PngStructure structure = CheckPngStructure(*file, &readError);
    // Read failures are settled before structure.problem, because the walk takes a failed read for
    // the end of the file and would call the file cut short.
    if (!file->Problem().empty()) {
        return WithoutFile(file->Problem(), file->Name());
    }
    if (readError != 0) {
        return std::string("cannot be read: ") + std::strerror(readError);
    }
    if (structure.problem) {
        return structure.problem->Text();
    }
    // A copy, so the caller's options stay as they are. Rows are switched on because the index
    // check needs them, and the caller's trace is dropped.
    DecodeOptions decode = options;
    decode.readRows = true;
    decode.trace = nullptr;
    std::string indexProblem;
    FilterImageInfo info;
    decode.onHeader = [&](const FilterImageInfo &header) { info = header; };
    decode.onRow = [&](const DeliveredRow &row) {
        indexProblem = PaletteIndexProblem(info, structure.paletteEntries, row);
        // False ends the decode at the first bad row; going on would overwrite indexProblem with
        // the next row's result.
        return indexProblem.empty();
    };
    DecodeResult decoded = DecodeFile(module, *file, decode);
    // Comes before the status, since stopping at a bad row leaves the decode incomplete by our own
    // doing.
    if (!indexProblem.empty()) {
        return PngProblem{"IDAT", structure.firstIdatOffset, indexProblem}.Text();
    }
    if (decoded.status == DecodeStatus::kComplete) {
        return std::nullopt;
    }
    PngProblem problem{"IDAT", structure.firstIdatOffset,
                       "valid, but the filter module does not decode it whole: " +
                           WithoutFile(decoded.message, file->Name())};
    // A failed decode is placed at IHDR, right after the signature at offset 8, instead of at the
    // image data.
    if (decoded.status == DecodeStatus::kFailed) {
        problem.chunk = "IHDR";
        problem.offset = sizeof kPngSignature;
    }
    return problem.Text();
}

}  // namespace pngfilter::host
