// pngfilter: reads PNG files through the pngfilter module, as a
// document-viewing host does.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "commands.h"
#include "module/host_error.h"
#include "module/module_loader.h"
#include "options.h"

#ifndef PNGFILTER_VERSION
#define PNGFILTER_VERSION "unknown"
#endif

namespace pngfilter::cli {

void Complain(const std::string &message) {
    std::fflush(stdout);
    std::fprintf(stderr, "pngfilter: %s\n", message.c_str());
}

namespace {

std::string ModulePath(const Options &options) {
    return options.modulePath.empty() ? host::DefaultModulePath() : options.modulePath;
}

int PrintVersion(const Options &options) {
    std::printf("pngfilter %s\n", PNGFILTER_VERSION);
    std::string path = ModulePath(options);
    try {
        host::Module module(path);
        std::printf("module: %s, interface 0x%04X, built %s %s\n", path.c_str(),
                    module.InterfaceVersion(), module.BuildDate().c_str(),
                    module.BuildTime().c_str());
    } catch (const host::HostError &error) {
        std::printf("module: not loaded: %s\n", error.what());
    }
    return 0;
}

int Run(int argc, char **argv) {
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError &error) {
        Complain(std::string(error.what()) + "\nTry 'pngfilter --help' for more information.");
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        return PrintVersion(options);
    }
    std::unique_ptr<host::Module> module;
    try {
        module = std::make_unique<host::Module>(ModulePath(options));
    } catch (const host::HostError &error) {
        Complain(error.what());
        return 1;
    }
    if (options.command == "info") {
        return RunInfo(*module, options);
    }
    if (options.command == "render") {
        return RunRender(*module, options);
    }
    if (options.command == "check") {
        return RunCheck(*module, options);
    }
    return RunDump(*module, options);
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
    return 1;
}
