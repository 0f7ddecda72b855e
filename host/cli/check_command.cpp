// pngfilter check: whether each file is a valid PNG, one line per file on
// standard output, for scripts.
#include <string>

#include "check/png_validator.h"
#include "commands.h"

namespace pngfilter::cli {

int RunCheck(Worker &worker, const Options &options, const BatchFile &file, FileReport &report) {
    if (file.path == "-") {
        // The check reads the file twice: once for its structure, once
        // through the filter.
        report.Complain("check reads files by name; save standard input to a file first");
        return 1;
    }
    std::optional<std::string> problem = host::CheckPngFile(worker.module, file.path);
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
