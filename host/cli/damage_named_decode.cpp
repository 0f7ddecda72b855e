#include "damage_named_decode.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "check/png_validator.h"
#include "module/host_error.h"
#include "module/result_messages.h"

namespace pngfilter::cli {
namespace {

// The file's bytes from the start as a stdio stream, without moving the
// filter's position in it (an input held in memory is read on as needed).
struct Cursor {
    host::FileStream *file;
    int64_t offset;
};

ssize_t ReadCursor(void *cookie, char *out, size_t count) {
    auto *cursor = static_cast<Cursor *>(cookie);
    int64_t n = cursor->file->ReadBytes(cursor->offset, reinterpret_cast<uint8_t *>(out), count);
    if (n < 0) {
        return -1;
    }
    cursor->offset += n;
    return static_cast<ssize_t>(n);
}

std::optional<host::PngProblem> FirstProblem(host::FileStream &file) {
    Cursor cursor{&file, 0};
    cookie_io_functions_t functions{};
    functions.read = ReadCursor;
    std::FILE *stream = fopencookie(&cursor, "rb", functions);
    if (stream == nullptr) {
        return std::nullopt;
    }
    host::PngStructure structure = host::CheckPngStructure(stream);
    bool readFailed = std::ferror(stream) != 0;
    std::fclose(stream);
    return readFailed ? std::nullopt : structure.problem;
}

// The filter's verdicts that say no more than "damaged somewhere".
bool SaysOnlyDamaged(const host::DecodeResult &result, const std::string &name) {
    return result.status == host::DecodeStatus::kNoImageData ||
           (result.status == host::DecodeStatus::kFailed &&
            (result.message == host::OpenFailureMessage(name, PNGFILTER_RESULT_UNREADABLE) ||
             result.message == host::OpenFailureMessage(name, PNGFILTER_RESULT_UNSUPPORTED) ||
             result.message == host::SectionFailureMessage(name, PNGFILTER_RESULT_UNREADABLE, "")));
}

}  // namespace

host::DecodeResult DecodeNamingDamage(const host::Module &module, host::FileStream &file,
                                      const host::DecodeOptions &options) {
    host::DecodeResult result = host::DecodeFile(module, file, options);
    if (!SaysOnlyDamaged(result, file.Name())) {
        return result;
    }
    std::optional<host::PngProblem> problem = FirstProblem(file);
    if (!problem) {
        return result;
    }
    // "not a PNG file: ..." says it all; any other problem is damage.
    const char *notPng = "not a PNG file";
    if (problem->chunk.empty() && problem->what.rfind(notPng, 0) == 0) {
        result.message = file.Name() + ": " + problem->what;
    } else if (problem->chunk.empty() && problem->offset == 0) {
        result.message = file.Name() + ": not a PNG image: " + problem->what;
    } else {
        result.message = file.Name() + ": damaged PNG file: " + problem->Text();
    }
    return result;
}

host::DecodeResult DecodeNamingDamage(const host::Module &module, const std::string &path,
                                      const host::DecodeOptions &options) {
    std::unique_ptr<host::FileStream> file;
    try {
        file = host::FileStream::Open(path);
    } catch (const host::HostError &error) {
        host::DecodeResult result;
        result.message = error.what();
        return result;
    }
    return DecodeNamingDamage(module, *file, options);
}

}  // namespace pngfilter::cli
