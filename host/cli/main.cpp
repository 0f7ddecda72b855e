// pngfilter: reads PNG files through the pngfilter module, as a
// document-viewing host does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "batch.h"
#include "commands.h"
#include "file_report.h"
#include "interrupt_cleanup.h"
#include "module/host_error.h"
#include "module/module_loader.h"
#include "options.h"

#ifndef PNGFILTER_VERSION
#define PNGFILTER_VERSION "unknown"
#endif

namespace pngfilter::cli {

// Standard output is flushed first, so that where both streams go to one place the message follows
// the output that came before it.
void Complain(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "pngfilter: %s\n", message.c_str());
}

namespace {

std::string ModulePath(const Options &options) {
    return options.modulePath.empty() ? host::DefaultModulePath() : options.modulePath;
}

// Whether this tool runs from the build tree it was built in (not installed).
bool InBuildTree() {
#ifdef PNGFILTER_BUILD_TREE
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    // The slash at the end keeps a sibling directory out: /src/build/ is no prefix of
    // /src/build2/pngfilter.
    std::string tree = std::string(PNGFILTER_BUILD_TREE) + "/";
    return !error && self.rfind(tree, 0) == 0;
#else
    return false;
#endif
}

// Looks for the file before loading it, so that the commonest mistake gets a message that says
// what to do. The error-code form of exists returns false where the path cannot be examined,
// instead of throwing a filesystem error past the callers, which catch HostError.
std::unique_ptr<host::Module> LoadModule(const std::string &path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw host::HostError(path + ": cannot load the filter module: the file does not exist; " +
                              (InBuildTree() ? "build it (cmake --build build) or name it"
                                             : "reinstall pngfilter, or name the module") +
                              " with --module PATH or PNGFILTER_MODULE");
    }
    return std::make_unique<host::Module>(path);
}

// Two inputs of the same name would write one output: the later is refused.
void RefuseSharedOutputs(const Options &options, std::vector<BatchFile> &files) {
    std::map<std::string, std::string> writers;
    for (BatchFile &file : files) {
        // A file that already has a problem claims no output name, so it cannot block a later one.
        if (!file.problem.empty()) {
            continue;
        }
        std::string out = OutputInDirectory(options, file);
        // emplace leaves an existing entry alone, so the first input keeps the output and
        // first->second names it in the message. The later one is marked, not thrown for, and the
        // loop goes on to the others.
        auto [first, added] = writers.emplace(out, file.path);
        if (!added) {
            file.problem = file.path + ": its output " + out + " is that of " + first->second +
                           " already; render files of the same name into different directories, "
                           "or name one folder that holds both with -r, so that their paths "
                           "below it differ";
        }
    }
}

// A module that fails to load is part of the answer here, not a failure: the status is 0 as long
// as the text could be written.
int PrintVersion(const Options &options) {
    std::printf("pngfilter %s\n", PNGFILTER_VERSION);
    std::string path = ModulePath(options);
    try {
        std::unique_ptr<host::Module> module = LoadModule(path);
        std::printf("module: %s, interface 0x%04X, built %s %s\n", path.c_str(),
                    module->InterfaceVersion(), module->BuildDate().c_str(),
                    module->BuildTime().c_str());
    } catch (const host::HostError &error) {
        std::printf("module: not loaded: %s\n", error.what());
    }
    return FinishStandardOutput() ? 0 : 1;
}

int Run(int argc, char **argv) {
    // Comes first, so the handler is in place before any temporary file can be registered.
    InstallInterruptCleanup();
    Options options;
    try {
        options = ParseOptions(argc, argv, std::getenv("PNGFILTER_MODULE"));
    } catch (const UsageError &error) {
        Complain(std::string(error.what()) + "\nTry 'pngfilter --help' for more information.");
        return 2;
    }
    // Help and version are answered before the module is loaded, so help works without one. Given
    // both, help wins.
    if (options.help) {
        std::fputs(UsageOf(options.helpTopic).c_str(), stdout);
        return FinishStandardOutput() ? 0 : 1;
    }
    if (options.version) {
        return PrintVersion(options);
    }
    std::unique_ptr<host::Module> module;
    try {
        module = LoadModule(ModulePath(options));
    } catch (const host::HostError &error) {
        Complain(error.what());
        return 1;
    }
    std::vector<std::string> inputs = options.operands;
    if (options.command == "render" && options.outputDir.empty()) {
        // ParseOptions has made sure of exactly two operands here. OUT is dropped so that it is
        // not expanded and read as an input.
        inputs.resize(1);  // render FILE OUT
    }
    std::vector<BatchFile> files = ExpandOperands(inputs, options.recursive);
    // Counted after expansion: one directory operand that holds three PNG files makes several
    // files.
    options.severalFiles = files.size() > 1;
    if (options.command == "render" && !options.outputDir.empty()) {
        RefuseSharedOutputs(options, files);
    }
    // The job holds options by reference, so every change to them, such as severalFiles, has to be
    // made before RunBatch. What is left after the three tests is dump, as ParseOptions lets no
    // other command through.
    FileJob job = [&](Worker &worker, const BatchFile &file, FileReport &report) {
        if (options.command == "info") {
            return RunInfo(worker, options, file, report);
        }
        if (options.command == "render") {
            return RunRender(worker, options, file, report);
        }
        if (options.command == "check") {
            return RunCheck(worker, options, file, report);
        }
        return RunDump(worker, options, file, report);
    };
    unsigned jobs = options.jobs != 0 ? options.jobs : UsableCores();
    int status = RunBatch(*module, files, jobs, job, options.command == "info");
    // A render into standard output has said why it failed.
    bool renderedToStdout =
        options.command == "render" && options.outputDir.empty() && options.operands[1] == "-";
    // Output that cannot be finished gives 1 even when every file succeeded.
    return FinishStandardOutput(renderedToStdout && status != 0) ? status : 1;
}

}  // namespace
}  // namespace pngfilter::cli

int main(int argc, char **argv) {
    try {
        return pngfilter::cli::Run(argc, argv);
    } catch (const std::exception &error) {
        pngfilter::cli::Complain(std::string("unexpected error: ") + error.what());
    } catch (...) {
        pngfilter::cli::Complain("unexpected error");
    }
    // Reached only after an exception that Run did not handle; 2 stays reserved for usage errors.
    return 1;
}
