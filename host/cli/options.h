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

enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
    std::string command;                // "info", "check", "render", "dump" or "help"
    std::vector<std::string> operands;  // the files; for render without -o, IN OUT
    std::string modulePath;             // empty: PNGFILTER_MODULE, else beside the tool
    uint32_t rowsPerCall = 0;           // 0: the host's default
    host::InflateOptions::Inflater inflater = host::InflateOptions::Inflater::kAuto;
    bool json = false;
    bool chunks = false;
    bool trace = false;
    bool help = false;
    std::string helpTopic;  // help COMMAND, COMMAND --help: that command's help
    bool version = false;
    bool recursive = false;  // -r: directory operands are walked for PNG files
    bool force = false;      // render: a format other than OUT's extension
    std::string outputDir;   // render -o DIR
    unsigned jobs = 0;       // 0: the cores this process may use
    Verbosity verbosity = Verbosity::kNormal;
    bool severalFiles = false;  // set once the operands are expanded
    std::optional<host::ImageFileFormat> format;
};

// Throws UsageError with a message that says what is wrong. moduleFromEnv is
// PNGFILTER_MODULE's value (null when unset); --module wins over it.
Options ParseOptions(int argc, char **argv, const char *moduleFromEnv = nullptr);

// The cores this process may run on (at least 1).
unsigned UsableCores();

extern const char *const kUsage;
// The help of one command (its lines of kUsage, then the options of every
// command); kUsage for "" and "help".
std::string UsageOf(const std::string &command);

}  // namespace pngfilter::cli
