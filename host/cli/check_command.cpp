// pngfilter check: whether each file is a valid PNG, one line per file on
// standard output, for scripts.
#include <string>

#include "check/png_validator.h"
#include "commands.h"

namespace pngfilter::cli {

int RunCheck(Worker &worker, const Options &options, const BatchFile &file, FileReport &report) {
    host::DecodeOptions decode;
    decode.rowsPerCall = options.rowsPerCall;
    decode.inflate.inflater = options.inflater;
    std::optional<std::string> problem = host::CheckPngFile(worker.module, file.path, decode);
    if (problem) {
        report.Out(file.path + ": " + *problem + "\n");
        return 1;
    }
    if (options.verbosity != Verbosity::kQuiet) {
        report.Out(file.path + ": OK\n");
    }
    return 0;
}

}  // namespace pngfilter::cli
