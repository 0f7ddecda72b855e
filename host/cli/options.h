// The pngfilter command line: a command, its operands and the options.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inflate/inflate_stream.h"
#include "render/image_writer.h"

namespace pngfilter::cli {

// A command line that cannot be carried out as written (exit status 2).
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string &message) : std::runtime_error(message) {}
};

struct Options {
    std::string command;                // "info", "render" or "dump"
    std::vector<std::string> operands;  // FILE.png [OUT]
    std::string modulePath;             // empty: the module beside the tool
    uint32_t rowsPerCall = 0;           // 0: the host's default
    host::InflateOptions::Inflater inflater = host::InflateOptions::kFastest;
    bool json = false;
    bool trace = false;
    bool quiet = false;  // -q: check prints only the problems
    bool help = false;
    bool version = false;
    std::optional<host::ImageFileFormat> format;
};

// Throws UsageError with a message that says what is wrong.
Options ParseOptions(int argc, char **argv);

extern const char *const kUsage;

}  // namespace pngfilter::cli
