// pngfilter check: whether each file is a valid PNG, one line per file on
// standard output, for scripts.
#include <cstdio>
#include <string>

#include "check/png_validator.h"
#include "commands.h"

namespace pngfilter::cli {

int RunCheck(const host::Module &module, const Options &options) {
    int status = 0;
    for (const std::string &file : options.operands) {
        std::optional<std::string> problem = host::CheckPngFile(module, file);
        if (problem) {
            status = 1;
            std::printf("%s: %s\n", file.c_str(), problem->c_str());
        } else if (!options.quiet) {
            std::printf("%s: OK\n", file.c_str());
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Complain("cannot write the results to standard output");
        return 1;
    }
    return status;
}

}  // namespace pngfilter::cli
