#include "damage_named_decode.h"

#include <memory>
#include <optional>

#include "check/png_validator.h"
#include "module/host_error.h"
#include "module/result_messages.h"

namespace pngfilter::cli {
namespace {

std::optional<host::PngProblem> FirstProblem(host::FileStream &file) {
    int readError = 0;
    host::PngStructure structure = host::CheckPngStructure(file, &readError);
    return readError != 0 ? std::nullopt : structure.problem;
}

// The filter's verdicts that say no more than "damaged somewhere": no image
// data, an open that found the file unreadable or unsupported, a section that
// found it unreadable with request 19 granted.
bool SaysOnlyDamaged(const host::DecodeResult &result) {
    if (result.status == host::DecodeStatus::kNoImageData) return true;
    if (result.status != host::DecodeStatus::kFailed) return false;
    if (result.openResult != 0) {
        return result.openResult == PNGFILTER_RESULT_UNREADABLE ||
               result.openResult == PNGFILTER_RESULT_UNSUPPORTED;
    }
    return result.sectionResult == PNGFILTER_RESULT_UNREADABLE && result.inflate.refusal.empty();
}

}  // namespace

host::DecodeResult DecodeNamingDamage(const host::Module &module, host::FileStream &file,
                                      const host::DecodeOptions &options) {
    host::DecodeResult result = host::DecodeFile(module, file, options);
    if (!SaysOnlyDamaged(result)) {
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
