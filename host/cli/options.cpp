#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pngfilter::cli {

const char *const kUsage =
    "Usage: pngfilter COMMAND FILE.png [OUT] [OPTIONS]\n"
    "\n"
    "Reads a PNG file through the pngfilter module, as a document-viewing host does.\n"
    "\n"
    "Commands:\n"
    "  info FILE.png          what the filter told the host: size, pixel kind, bits per\n"
    "                         pixel, resolution, transparency, palette size\n"
    "      --json             the same as one JSON object, for scripts\n"
    "  render FILE.png OUT    writes what a viewer shows, row by row as the module\n"
    "                         delivers them; the format follows OUT's extension (.png,\n"
    "                         .pam, .ppm, .pgm); OUT '-' writes to standard output\n"
    "      --format FMT       png, pam, ppm or pgm (needed with '-')\n"
    "  check FILE...          whether each file is a valid PNG: one line per file,\n"
    "                         'FILE: OK' or its first problem (chunk and offset);\n"
    "                         exit status 1 when any is not\n"
    "      -q                 print only the problems\n"
    "  dump FILE.png          the exact rows and output routine calls the host received\n"
    "      --trace            every call with its arguments, one per line\n"
    "\n"
    "Options:\n"
    "  --module PATH          the filter module to load (default: libpngfilter.so\n"
    "                         installed or built beside this tool)\n"
    "  --rows-per-call N      rows each read call delivers (default: at least\n"
    "                         height / 256, so that any image fits in the module's\n"
    "                         256 read calls)\n"
    "  --inflater NAME        isal, zlib or parallel (one stream on several cores;\n"
    "                         default: isal when built in)\n"
    "  --help                 this text\n"
    "  --version              the tool's version and the module's\n"
    "\n"
    "Exit status: 0 success, 1 the file cannot be decoded (the reason goes to\n"
    "standard error), 2 a usage error.\n";

namespace {

uint32_t ParseCount(const std::string &option, const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError(option + " needs a whole number of rows, not '" + text + "'");
    }
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value == 0 || value > UINT32_MAX) {
        throw UsageError(option + " needs a number of rows from 1 to 4294967295, not '" + text +
                         "'");
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

Options ParseOptions(int argc, char **argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && arg == "-q") {
            options.quiet = true;
            continue;
        }
        if (optionsEnded || arg == "-" || arg.rfind("--", 0) != 0) {
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg != "-") {
                throw UsageError("unknown option '" + arg + "'");
            }
            if (options.command.empty()) {
                options.command = arg;
            } else {
                options.operands.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        auto takeValue = [&]() -> std::string {
            if (value) {
                return *value;
            }
            if (i + 1 >= argc) {
                throw UsageError(name + " needs a value");
            }
            return argv[++i];
        };
        auto noValue = [&] {
            if (value) {
                throw UsageError(name + " takes no value");
            }
        };
        if (name == "--help") {
            noValue();
            options.help = true;
        } else if (name == "--version") {
            noValue();
            options.version = true;
        } else if (name == "--json") {
            noValue();
            options.json = true;
        } else if (name == "--trace") {
            noValue();
            options.trace = true;
        } else if (name == "--module") {
            options.modulePath = takeValue();
            if (options.modulePath.empty()) {
                throw UsageError("--module needs the path of the filter module");
            }
        } else if (name == "--rows-per-call") {
            options.rowsPerCall = ParseCount(name, takeValue());
        } else if (name == "--inflater") {
            const std::string inflater = takeValue();
            if (inflater == "zlib") {
                options.inflater = host::InflateOptions::Inflater::kZlib;
            } else if (inflater == "isal") {
#if defined(PNGFILTER_HAVE_ISAL)
                options.inflater = host::InflateOptions::Inflater::kIsal;
#else
                throw UsageError("--inflater isal: this pngfilter was built without ISA-L");
#endif
            } else if (inflater == "parallel") {
                options.inflater = host::InflateOptions::Inflater::kParallel;
            } else {
                throw UsageError("--inflater must be isal, zlib or parallel, not '" + inflater +
                                 "'");
            }
        } else if (name == "--format") {
            std::string format = takeValue();
            options.format = host::FormatFromName(format);
            if (!options.format) {
                throw UsageError("--format must be png, pam, ppm or pgm, not '" + format + "'");
            }
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    if (options.help || options.version) {
        return options;
    }
    if (options.command.empty()) {
        throw UsageError("no command given; use info, check, render or dump");
    }
    size_t wanted = 0;
    if (options.command == "info" || options.command == "dump") {
        wanted = 1;
    } else if (options.command == "render") {
        wanted = 2;
    } else if (options.command == "check") {
        if (options.operands.empty()) {
            throw UsageError("check needs at least one operand, a PNG file");
        }
        wanted = options.operands.size();
    } else {
        throw UsageError("unknown command '" + options.command +
                         "'; use info, check, render or dump");
    }
    if (options.operands.size() != wanted) {
        throw UsageError(options.command +
                         (wanted == 1 ? " needs one operand, the PNG file"
                                      : " needs two operands, the PNG file and the output file") +
                         ", not " + std::to_string(options.operands.size()));
    }
    if (options.json && options.command != "info") {
        throw UsageError("--json belongs to the info command");
    }
    if (options.trace && options.command != "dump") {
        throw UsageError("--trace belongs to the dump command");
    }
    if (options.format && options.command != "render") {
        throw UsageError("--format belongs to the render command");
    }
    if (options.command == "render" && !options.format) {
        const std::string &out = options.operands[1];
        if (out == "-") {
            throw UsageError("render to standard output ('-') needs --format png, pam, ppm or pgm");
        }
        options.format = host::FormatFromExtension(out);
        if (!options.format) {
            throw UsageError("cannot tell the output format from '" + out +
                             "'; end it in .png, .pam, .ppm or .pgm, or give --format");
        }
    }
    return options;
}

}  // namespace pngfilter::cli
