// pngbench: decodes a corpus with the module (through the reference host
// library) and with the PNG libraries and inflaters beside it, in one run,
// and prints decoded MB/s and the ratio to libpng per file and per class.
//
//   pngbench [options] [FILE.png...]
//
// Without files it takes every class folder of the corpus (bench/make_corpus.sh
// builds it): each file is a unit of its own, except in the folders of small
// files, "sprites", "icons", "icons16" and "midsize", whose files are timed
// together as one unit.
// Options:
//   --corpus DIR         the corpus (default: corpus/bench of the source tree)
//   --filter REGEX       only units whose name ("class/file", or the class) matches
//   --decoders A,B,...   only these contenders (names as in the table; "none"
//                        decodes nothing, the baseline of memory measurements;
//                        "libpng-file", not run by default, is libpng opening
//                        and reading the file as the module does, where the
//                        libpng contender reads the bytes from memory;
//                        "isal-rows", neither, is ISA-L asked for one row a call;
//                        "module+parallel", not by default either, is the module
//                        with the host's parallel inflater at its default threads,
//                        "module+auto", run by default, with the host's automatic
//                        choice (the notes say which it took);
//                        "c-memory" and "c-decoder" are the module through the C
//                        interface from memory into RGBA, one pngfilter_decode_memory
//                        call a file or one pngfilter_decoder kept for the run;
//                        "c-file", not by default, one pngfilter_decode_file call
//                        a file from its path)
//   --reps N             repetitions after the warm-up (default 5)
//   --max-seconds S      no more repetitions once a contender spent S on a unit (20)
//   --sink image|rows    module and libpng keep the whole image (default) or
//                        one row (for peak-memory measurements; skips the check)
//   --no-check           skip comparing every output with libpng's decoding
//   --module PATH        the filter module (default: the one built with this tool)
//   --base-module PATH   another build of the module, as the contenders base and
//                        base+isal, interleaved with the others in the same run
//                        (a before / after comparison without two runs)
//   --cpu N              run on processor N only (as taskset -c N would)
//   --env KEY=VALUE      a line for the report's environment (repeatable)
//   --json               print JSON instead of the Markdown table
//   --write-md FILE      also write the Markdown report to FILE
//   --write-json FILE    also write the JSON report to FILE
//   --list               list the units and exit
//   --contenders         list the contenders run by default and exit
#include <libdeflate.h>
#include <lodepng.h>
#include <png.h>
#include <sched.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "report.h"
#include "runner.h"

namespace pngbench {
namespace {

namespace fs = std::filesystem;

struct Options {
    std::string corpus = PNGBENCH_DEFAULT_CORPUS;
    std::string module = PNGBENCH_MODULE_PATH;
    std::string baseModule;
    std::string filter;
    std::vector<std::string> decoders;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> environment;
    Sink sink = Sink::kImage;
    RunOptions run;
    int cpu = -1;
    bool json = false;
    bool list = false;
    bool contenders = false;
    std::string writeMarkdown;
    std::string writeJson;
};

[[noreturn]] void Usage(const std::string &problem) {
    std::fprintf(stderr, "pngbench: %s (see the comment at the top of bench/pngbench.cpp)\n",
                 problem.c_str());
    std::exit(2);
}

std::vector<std::string> SplitCommas(const std::string &text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

Options ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        auto number = [&]() {
            std::string text = value();
            char *end = nullptr;
            double n = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || n < 0) Usage(arg + " needs a number");
            return n;
        };
        if (arg == "--corpus")
            options.corpus = value();
        else if (arg == "--filter")
            options.filter = value();
        else if (arg == "--decoders")
            options.decoders = SplitCommas(value());
        else if (arg == "--reps")
            options.run.reps = static_cast<int>(number());
        else if (arg == "--max-seconds")
            options.run.maxSeconds = number();
        else if (arg == "--no-check")
            options.run.check = false;
        else if (arg == "--module")
            options.module = value();
        else if (arg == "--base-module")
            options.baseModule = value();
        else if (arg == "--cpu")
            options.cpu = static_cast<int>(number());
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--list")
            options.list = true;
        else if (arg == "--contenders")
            options.contenders = true;
        else if (arg == "--write-md")
            options.writeMarkdown = value();
        else if (arg == "--write-json")
            options.writeJson = value();
        else if (arg == "--env") {
            std::string pair = value();
            size_t equals = pair.find('=');
            if (equals == std::string::npos) Usage("--env takes KEY=VALUE");
            options.environment.push_back({pair.substr(0, equals), pair.substr(equals + 1)});
        } else if (arg == "--sink") {
            std::string sink = value();
            if (sink == "image")
                options.sink = Sink::kImage;
            else if (sink == "rows")
                options.sink = Sink::kRows;
            else
                Usage("--sink takes image or rows");
        } else if (!arg.empty() && arg[0] == '-') {
            Usage("unknown option " + arg);
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.sink == Sink::kRows) {
        options.run.check = false;
    }
    return options;
}

// Classes in this order first, then any other folder by name.
int ClassRank(const std::string &name) {
    static const char *const kOrder[] = {
        "photo-rgb8",     "photo-rgba8",  "photo-grey8", "photo-palette8", "photo-rgb16",
        "adam7",          "stored",       "sprites",     "photo-libpng",   "photo-optipng",
        "photo-pngcrush", "photo-zopfli", "wallpaper",   "clipart",        "screenshot",
        "adam7-gamma",    "icons",        "icons16",     "midsize"};
    for (size_t i = 0; i < std::size(kOrder); ++i) {
        if (name == kOrder[i]) return static_cast<int>(i);
    }
    return static_cast<int>(std::size(kOrder));
}

std::vector<Unit> CorpusUnits(const Options &options) {
    std::vector<Unit> units;
    std::regex filter(options.filter.empty() ? "." : options.filter);
    if (!options.files.empty()) {
        for (const std::string &path : options.files) {
            if (!std::regex_search(path, filter)) continue;
            Unit unit{"files", path, {}};
            unit.files.push_back(LoadBenchFile(path, path));
            units.push_back(std::move(unit));
        }
        return units;
    }
    if (!fs::is_directory(options.corpus)) {
        throw std::runtime_error(options.corpus +
                                 ": no corpus there (bench/make_corpus.sh builds it)");
    }
    std::vector<fs::path> folders;
    for (const auto &entry : fs::directory_iterator(options.corpus)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory() && name[0] != '.') folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end(), [](const fs::path &a, const fs::path &b) {
        int ra = ClassRank(a.filename().string()), rb = ClassRank(b.filename().string());
        return ra != rb ? ra < rb : a < b;
    });
    for (const fs::path &folder : folders) {
        std::string cls = folder.filename().string();
        std::vector<fs::path> paths;
        for (const auto &entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().extension() == ".png") {
                paths.push_back(entry.path());
            }
        }
        std::sort(paths.begin(), paths.end());
        bool together = cls == "sprites" || cls == "icons" || cls == "icons16" || cls == "midsize";
        if (together && std::regex_search(cls, filter)) {
            Unit unit{cls, cls, {}};
            for (const fs::path &path : paths) {
                unit.files.push_back(
                    LoadBenchFile(path.string(), cls + "/" + path.filename().string()));
            }
            if (!unit.files.empty()) units.push_back(std::move(unit));
            continue;
        }
        for (const fs::path &path : paths) {
            std::string name = cls + "/" + path.filename().string();
            if (together || !std::regex_search(name, filter)) continue;
            Unit unit{cls, name, {}};
            unit.files.push_back(LoadBenchFile(path.string(), name));
            units.push_back(std::move(unit));
        }
    }
    return units;
}

std::vector<std::string> DefaultContenders(const std::string &baseModule) {
    std::vector<std::string> names = {"module", "libpng", "spng",       "stb_image", "lodepng",
                                      "zlib",   "isal",   "libdeflate", "memcpy",    "unfilter"};
    if (HostOffersIsal()) names.insert(names.begin() + 1, {"module+isal", "module+auto"});
    if (!baseModule.empty()) {
        names.insert(names.begin() + (HostOffersIsal() ? 3 : 1), "base");
        if (HostOffersIsal()) names.insert(names.begin() + 4, "base+isal");
    }
    // The C interface from memory, before libpng.
    names.insert(std::find(names.begin(), names.end(), "libpng"), {"c-memory", "c-decoder"});
    return names;
}

std::vector<std::unique_ptr<Decoder>> MakeDecoders(const Options &options) {
    std::vector<std::string> names = options.decoders;
    if (names.empty()) {
        names = DefaultContenders(options.baseModule);
    }
    std::vector<std::unique_ptr<Decoder>> decoders;
    for (const std::string &name : names) {
        if (name == "module")
            decoders.push_back(MakeModuleDecoder(options.module, "zlib", options.sink));
        else if (name == "module+isal")
            decoders.push_back(MakeModuleDecoder(options.module, "isal", options.sink));
        else if (name == "module+parallel")  // not by default, as the host's inflater
            decoders.push_back(MakeModuleDecoder(options.module, "parallel", options.sink));
        else if (name == "module+auto")  // the host's own choice of inflater
            decoders.push_back(MakeModuleDecoder(options.module, "auto", options.sink));
        else if ((name == "base" || name == "base+isal") && !options.baseModule.empty())
            decoders.push_back(MakeModuleDecoder(
                options.baseModule, name == "base" ? "zlib" : "isal", options.sink, "base"));
        else if (name == "c-memory" || name == "c-file" || name == "c-decoder")
            decoders.push_back(MakeCInterfaceDecoder(options.module, name));
        else if (name == "libpng" || name == "libpng-file")
            decoders.push_back(MakeLibpngDecoder(options.sink, name == "libpng-file"));
        else if (name == "spng")
            decoders.push_back(MakeSpngDecoder());
        else if (name == "stb_image")
            decoders.push_back(MakeStbDecoder());
        else if (name == "lodepng")
            decoders.push_back(MakeLodepngDecoder());
        else if (name == "zlib" || name == "isal" || name == "isal-rows" || name == "libdeflate")
            decoders.push_back(MakeInflaterDecoder(name));
        else if (name == "memcpy")
            decoders.push_back(MakeMemcpyDecoder());
        else if (name == "unfilter")
            decoders.push_back(MakeUnfilterDecoder());
        else if (name == "none")
            decoders.push_back(MakeNoneDecoder());
        else
            Usage("unknown contender " + name);
    }
    return decoders;
}

std::string ProcessorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// The processors this process may run on (its affinity, as taskset sets it).
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

std::vector<std::pair<std::string, std::string>> Environment(const Options &options) {
    char date[32];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::vector<std::pair<std::string, std::string>> environment = {
        {"date", date},
        {"processor", ProcessorName() + ", " + std::to_string(std::thread::hardware_concurrency()) +
                          " logical processors" +
                          (options.cpu >= 0 ? ", pinned to " + std::to_string(options.cpu) : "")},
        {"compiler", "g++ " __VERSION__},
        {"libraries", std::string("zlib ") + zlibVersion() + ", libpng " +
                          png_get_libpng_ver(nullptr) + ", spng " + spng_version_string() +
                          ", lodepng " + LODEPNG_VERSION_STRING + ", libdeflate " +
                          LIBDEFLATE_VERSION_STRING},
    };
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    return environment;
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error(path + ": cannot be written");
    }
}

int Run(int argc, char **argv) {
    Options options = ParseOptions(argc, argv);
    if (options.contenders) {
        for (const std::string &name : DefaultContenders(options.baseModule)) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    if (options.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(options.cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            throw std::runtime_error("cannot run on processor " + std::to_string(options.cpu));
        }
    }
    std::vector<Unit> units = CorpusUnits(options);
    if (options.list) {
        for (const Unit &unit : units) {
            std::printf("%s\t%s\t%s\n", unit.cls.c_str(), unit.name.c_str(),
                        unit.Description().c_str());
        }
        return 0;
    }
    if (units.empty()) {
        throw std::runtime_error("no unit to run (check --filter and the corpus)");
    }
    std::vector<std::unique_ptr<Decoder>> decoders = MakeDecoders(options);
    Report report;
    report.options = options.run;
    report.environment = Environment(options);
    report.usableCores = UsableCores();
    for (const auto &decoder : decoders) report.contenders.push_back(decoder->Name());
    for (const Unit &unit : units) {
        report.units.push_back(RunUnit(unit, decoders, options.run));
    }
    std::string markdown = MarkdownReport(report);
    std::string json = JsonReport(report);
    std::fputs(options.json ? json.c_str() : markdown.c_str(), stdout);
    if (!options.writeMarkdown.empty()) WriteFile(options.writeMarkdown, markdown);
    if (!options.writeJson.empty()) WriteFile(options.writeJson, json);
    return 0;
}

}  // namespace
}  // namespace pngbench

int main(int argc, char **argv) {
    try {
        return pngbench::Run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pngbench: %s\n", error.what());
        return 1;
    }
}
