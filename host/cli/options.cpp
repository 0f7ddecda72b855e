/*
 * Turns the argument list into one checked Options value and holds the help text. ParseOptions
 * first reads the arguments from left to right into fields and only then judges them together,
 * because an option may stand before or after the command it belongs to. Requests for help or the
 * version return before the operands are checked. The rules for render come last and also settle
 * the output format. Errors leave as UsageError, with a message meant for the user.
 */
#include "options.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pngfilter::cli {

// UsageOf cuts this text up by its layout, so edits must keep it: the two headings on lines of
// their own, a command's first line indented by exactly two spaces, and its further lines by three
// or more.
const char *const kUsage =
    "Usage: pngfilter COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Reads PNG files through the pngfilter module, as a document-viewing host does.\n"
    "FILE '-' is standard input; a pipe works (held in memory, up to 512 MiB).\n"
    "\n"
    "Commands:\n"
    "  info FILE...           what the filter told the host (size, pixel kind, bits per\n"
    "                         pixel, resolution, transparency, palette) next to what the\n"
    "                         file stores (bit depth, colour type, interlacing, gamma,\n"
    "                         ancillary chunks)\n"
    "      --json             one JSON object per line and file, failures too\n"
    "      --chunks           the list of chunks with offsets and sizes\n"
    "  check FILE...          whether each file is a valid PNG: one line per file,\n"
    "                         'FILE: OK' or its first problem (chunk and offset);\n"
    "                         exit status 1 when any is not (-q: only the problems);\n"
    "                         decoded with --rows-per-call and --inflater as given\n"
    "  render FILE OUT        writes what a viewer shows, row by row as the module\n"
    "                         delivers them; the format follows OUT's extension (.png,\n"
    "                         .pam, .ppm, .pgm); OUT '-' writes to standard output\n"
    "                         (refuses images with rows over 256 MiB rendered)\n"
    "      -o DIR             render -o DIR FILE...: each FILE into DIR under its own\n"
    "                         name (also --output-dir DIR)\n"
    "      --format FMT       png, pam, ppm or pgm (needed with '-'; with -o DIR,\n"
    "                         default png)\n"
    "      --force            write FMT even where OUT's extension names another,\n"
    "                         and onto a terminal\n"
    "  dump FILE...           the exact rows and output routine calls the host received\n"
    "                         (refuses images with rows over 256 MiB as hex)\n"
    "      --trace            every call with its arguments, one per line\n"
    "  help [COMMAND]         this text, or the command's own (also COMMAND --help)\n"
    "\n"
    "Options:\n"
    "  -r                     a directory operand stands for the PNG files in it and\n"
    "                         below (also --recursive)\n"
    "  -j N                   files decoded at once (default: the cores this process\n"
    "                         may use); output stays in the order of the operands\n"
    "                         (also --jobs N)\n"
    "  -q                     no progress bar, only problems (also --quiet)\n"
    "  -v                     also say what was done with each file (also --verbose)\n"
    "  --module PATH          the filter module to load (default: $PNGFILTER_MODULE,\n"
    "                         else libpngfilter.so installed or built beside this tool)\n"
    "  --rows-per-call N      rows each read call delivers (default: at least\n"
    "                         height / 256, so that any image fits in the module's\n"
    "                         256 read calls)\n"
    "  --inflater NAME        auto, isal, zlib or parallel (one stream on several\n"
    "                         cores); auto, the default: parallel for large files\n"
    "                         that compress little when four cores are idle, else\n"
    "                         isal when built in\n"
    "  --help                 this text (also -h)\n"
    "  --version              the tool's version and the module's (also -V)\n"
    "\n"
    "Exit status: 0 success, 1 a file cannot be decoded or is not valid, or an\n"
    "output cannot be written (the reason goes to standard error), 2 a usage error.\n"
    "A signal ends the command as it ends any (130 for SIGINT in a shell), after\n"
    "removing partial output.\n";

// Finds the command's block in kUsage and builds a synopsis from its first line. Where the layout
// does not match or the command is not found, the whole text is returned, so the caller gets
// usable help in any case.
std::string UsageOf(const std::string &command) {
    const std::string usage = kUsage;
    if (command.empty() || command == "help") {
        return usage;
    }
    // The command's lines under "Commands:": its own line up to the next
    // command's; then every command's options and the closing text.
    size_t commands = usage.find("\nCommands:\n");
    // The newline, the two spaces and the space after the name match only the start of a command's
    // entry, not the same word inside a description.
    size_t begin = usage.find("\n  " + command + " ", commands);
    size_t options = usage.find("\nOptions:\n");
    if (commands == std::string::npos || begin == std::string::npos || begin > options) {
        return usage;
    }
    // Starts at the command's own line and moves on one line at a time while the next begins with
    // three spaces. The next command has only two, so the loop stops there with end at the start
    // of that line.
    size_t end = begin + 1;
    do {
        end = usage.find('\n', end) + 1;
    } while (usage.compare(end, 2, "  ") == 0 && usage[end + 2] == ' ');
    std::string own = usage.substr(begin + 1, end - begin - 1);
    // The synopsis ends at the first double space after the indent: "  render FILE OUT
    // writes" gives "render FILE OUT", and the insertion makes it "render [OPTIONS] FILE OUT".
    std::string synopsis = own.substr(2, own.find("  ", 2) - 2);
    synopsis.insert(command.size(), " [OPTIONS]");
    // The 9 skips the newline and "Options:", so the general options and the closing text follow
    // under the new heading.
    return "Usage: pngfilter " + synopsis + "\n\n" + own +
           "\nOptions of every command:" + usage.substr(options + 9);
}

namespace {

// The digits-only test comes first because strtoull would also take a leading space, a plus sign
// or a minus sign, and would turn -1 into a huge number.
uint32_t ParseNumber(const std::string &option, const std::string &text, const char *what) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError(option + " needs a whole number of " + what + ", not '" + text + "'");
    }
    // strtoull reports overflow only through errno, which it does not clear on success, so it is
    // reset here. Zero is refused because in Options it stands for the default; 4294967295 is the
    // largest value that fits the result.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value == 0 || value > UINT32_MAX) {
        throw UsageError(option + " needs a number of " + what + " from 1 to 4294967295, not '" +
                         text + "'");
    }
    return static_cast<uint32_t>(value);
}

// The fewest operands a command accepts. It is a first check only: render passes with 1, which is
// enough with -o DIR, and CheckRender asks for two otherwise.
struct CommandRule {
    const char *name;
    size_t minOperands;
};

constexpr CommandRule kCommands[] = {
    {"info", 1}, {"check", 1}, {"render", 1}, {"dump", 1}, {"help", 0}};

// The result points into the constant table and so stays valid; it is null for an unknown name.
const CommandRule *FindCommand(const std::string &name) {
    for (const CommandRule &rule : kCommands) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

// Each option that belongs to some commands only.
void CheckBelongs(bool given, const char *option, const std::string &command,
                  std::initializer_list<const char *> commands) {
    if (!given) {
        return;
    }
    for (const char *c : commands) {
        if (command == c) {
            return;
        }
    }
    std::string names;
    size_t i = 0;
    for (const char *c : commands) {
        // Joins the names as a sentence does: three commands a, b and c give "a, b and c", two
        // give "a and b", and one stands alone.
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + std::string(c);
        ++i;
    }
    throw UsageError(std::string(option) + " belongs to the " + names + " command" +
                     (commands.size() > 1 ? "s" : ""));
}

// Checks the two forms of render, with -o DIR or with FILE OUT. Whenever it returns normally,
// options.format holds a value: the one given, the one OUT's extension names, or PNG for a
// directory.
void CheckRender(Options &options) {
    if (!options.outputDir.empty()) {
        for (const std::string &in : options.operands) {
            if (in == "-") {
                throw UsageError(
                    "render -o DIR writes files named after their inputs; standard input "
                    "('-') has no name: render - OUT instead");
            }
        }
        if (!options.format) {
            options.format = host::ImageFileFormat::kPng;
        }
        return;
    }
    // ParseOptions has already refused an empty list, so fewer than two operands means exactly
    // one, as the message says.
    if (options.operands.size() != 2) {
        throw UsageError(
            options.operands.size() < 2
                ? "render needs two operands, the PNG file and the output file, not 1"
                : "render of several files needs a directory to write them into: render -o "
                  "DIR FILE...");
    }
    if (options.recursive) {
        throw UsageError("-r belongs to render -o DIR, where each file has its output");
    }
    const std::string &out = options.operands[1];
    // With an error code, is_directory returns false for a path that does not exist yet, the usual
    // case for a new output file, and does not throw.
    std::error_code error;
    if (out.back() == '/' || std::filesystem::is_directory(out, error)) {
        throw UsageError(
            "'" + out + "' " +
            (out.back() == '/' ? "ends in '/', so it names a directory" : "is a directory") +
            ", not an output file; name the file, or write into the directory with "
            "render -o " +
            out + " FILE...");
    }
    if (out == "-") {
        // Standard output has no extension to take the format from, so nothing can be assumed.
        if (!options.format) {
            throw UsageError("render to standard output ('-') needs --format png, pam, ppm or pgm");
        }
        return;
    }
    std::optional<host::ImageFileFormat> named = host::FormatFromExtension(out);
    if (!options.format) {
        if (!named) {
            throw UsageError("cannot tell the output format from '" + out +
                             "'; end it in .png, .pam, .ppm or .pgm, or give --format");
        }
        // From here on the extension matters only if it contradicts --format. An extension that
        // names no known format is no conflict, so out.dat with --format png is accepted without
        // --force.
        options.format = named;
    } else if (named && *named != *options.format && !options.force) {
        throw UsageError("'" + out + "' names a ." + host::FormatName(*named) +
                         " file but --format " + host::FormatName(*options.format) +
                         " was given; rename the output, or add " + "--force to write " +
                         host::FormatName(*options.format) + " into it");
    }
}

}  // namespace

// Counts the cores in the process's affinity mask, not those of the machine, so a process bound to
// two of sixteen cores gets 2. If the mask cannot be read, the answer is 1, and callers never see
// 0.
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    return 1;
}

Options ParseOptions(int argc, char **argv, const char *moduleFromEnv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is an operand (standard input or output), and so is an empty argument. The
        // first word that is no option becomes the command and the later ones operands, wherever
        // the options stand between them. After "--" even a word like "-x.png" is taken this way.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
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
        // Unset means no value was attached, which differs from an empty one: "--module=" has an
        // empty value and is refused later, while "--module" alone takes the next argument.
        std::optional<std::string> value;
        // "--jobs=4" splits at the first equals sign, so a path with another one in it stays
        // whole. Among short options only -j and -o take an attached value; flags cannot be run
        // together, so "-qr" ends up as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o')) {
            name = arg.substr(0, 2);  // -j4, -oDIR
            value = arg.substr(2);
        }
        // Prefers the attached value, else uses up the next argument by advancing the loop's own
        // index. That argument is taken as it is, even if it begins with a dash.
        auto takeValue = [&]() -> std::string {
            if (value) {
                return *value;
            }
            if (i + 1 >= argc) {
                throw UsageError(name + " needs a value");
            }
            return argv[++i];
        };
        // Refuses an attached value, so "--json=no" is an error and does not switch the option on.
        auto flag = [&](bool &target) {
            if (value) {
                throw UsageError(name + " takes no value");
            }
            target = true;
        };
        // Only a target for flag(), which -q and -v call for its check of attached values. What
        // they set is the verbosity, where the last one given wins.
        bool given = false;
        if (name == "--help" || name == "-h") {
            flag(options.help);
        } else if (name == "--version" || name == "-V") {
            flag(options.version);
        } else if (name == "--json") {
            flag(options.json);
        } else if (name == "--chunks") {
            flag(options.chunks);
        } else if (name == "--trace") {
            flag(options.trace);
        } else if (name == "--force") {
            flag(options.force);
        } else if (name == "--recursive" || name == "-r") {
            flag(options.recursive);
        } else if (name == "--quiet" || name == "-q") {
            flag(given);
            options.verbosity = Verbosity::kQuiet;
        } else if (name == "--verbose" || name == "-v") {
            flag(given);
            options.verbosity = Verbosity::kVerbose;
        } else if (name == "--output-dir" || name == "-o") {
            options.outputDir = takeValue();
            if (options.outputDir.empty()) {
                throw UsageError(name + " needs the directory to write into");
            }
        } else if (name == "--jobs" || name == "-j") {
            options.jobs = ParseNumber(name, takeValue(), "jobs");
        } else if (name == "--module") {
            options.modulePath = takeValue();
            if (options.modulePath.empty()) {
                throw UsageError("--module needs the path of the filter module");
            }
        } else if (name == "--rows-per-call") {
            options.rowsPerCall = ParseNumber(name, takeValue(), "rows");
        } else if (name == "--inflater") {
            const std::string inflater = takeValue();
            if (inflater == "auto") {
                options.inflater = host::InflateOptions::Inflater::kAuto;
            } else if (inflater == "zlib") {
                options.inflater = host::InflateOptions::Inflater::kZlib;
            } else if (inflater == "isal") {
#if defined(PNGFILTER_HAVE_ISAL)
                options.inflater = host::InflateOptions::Inflater::kIsal;
#else
                // The name is known in every build, so the message says why it cannot be used here
                // instead of calling it a wrong name.
                throw UsageError("--inflater isal: this pngfilter was built without ISA-L");
#endif
            } else if (inflater == "parallel") {
                options.inflater = host::InflateOptions::Inflater::kParallel;
            } else {
                throw UsageError("--inflater must be auto, isal, zlib or parallel, not '" +
                                 inflater + "'");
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
    // The environment is looked at only after all arguments, so --module wins. If both are absent
    // the path stays empty, and the caller falls back to the default module.
    if (options.modulePath.empty() && moduleFromEnv != nullptr) {
        options.modulePath = moduleFromEnv;
    }
    // "help render" and "render --help" end in the same state: help set and the topic "render". A
    // plain --help has an empty topic, which stands for the whole text.
    if (options.command == "help") {
        options.help = true;
        options.helpTopic = options.operands.empty() ? "" : options.operands[0];
        if (options.operands.size() > 1) {
            throw UsageError("help takes one command at most, not " +
                             std::to_string(options.operands.size()));
        }
    } else if (options.help) {
        options.helpTopic = options.command;
    }
    if (!options.helpTopic.empty() && FindCommand(options.helpTopic) == nullptr) {
        throw UsageError("unknown command '" + options.helpTopic +
                         "'; use info, check, render or dump");
    }
    // Leaves before the checks of command and operands, so "render --help" needs no file and
    // --version needs no command.
    if (options.help || options.version) {
        return options;
    }
    if (options.command.empty()) {
        throw UsageError("no command given; use info, check, render or dump");
    }
    const CommandRule *rule = FindCommand(options.command);
    if (rule == nullptr) {
        throw UsageError("unknown command '" + options.command +
                         "'; use info, check, render or dump");
    }
    if (options.operands.size() < rule->minOperands) {
        throw UsageError(options.command + (options.outputDir.empty() ? "" : " -o DIR") +
                         " needs the PNG file to read, or several");
    }
    size_t standardInputs = 0;
    for (size_t k = 0; k < options.operands.size(); ++k) {
        // OUT of a two-operand render is not an input. So "render - -" counts one standard input
        // and passes, while "check - -" counts two and is refused, as the stream would be used up
        // after the first.
        bool renderOut = options.command == "render" && options.outputDir.empty() && k == 1;
        standardInputs += options.operands[k] == "-" && !renderOut ? 1 : 0;
    }
    if (standardInputs > 1) {
        throw UsageError("standard input ('-') can be read only once");
    }
    // An option given to the wrong command is an error and not ignored, so the user learns that it
    // would have had no effect.
    CheckBelongs(options.json, "--json", options.command, {"info"});
    CheckBelongs(options.chunks, "--chunks", options.command, {"info"});
    CheckBelongs(options.trace, "--trace", options.command, {"dump"});
    CheckBelongs(options.format.has_value(), "--format", options.command, {"render"});
    CheckBelongs(options.force, "--force", options.command, {"render"});
    CheckBelongs(!options.outputDir.empty(), "-o", options.command, {"render"});
    if (options.command == "render") {
        CheckRender(options);
    }
    return options;
}

}  // namespace pngfilter::cli
