/*
 * Chooses a path for the filter module, loads it on first need and publishes it through an atomic
 * pointer that is never reset. SharedModule reads that pointer without a lock, and only if it is
 * null takes loadMutex, looks again and loads. SetSharedModulePath holds the same mutex, so a path
 * is either stored before a load begins or refused after one succeeded. A failed load publishes
 * nothing, so the next call tries again.
 */
#include "c_interface/shared_module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "module/host_error.h"

#ifndef PNGFILTER_BUILD_TREE_MODULE
#define PNGFILTER_BUILD_TREE_MODULE ""
#endif

namespace pngfilter::host {
namespace {

std::mutex loadMutex;
std::atomic<const Module *> loaded{nullptr};
std::string chosenPath;  // under loadMutex

// The folder of the file this function is in: the shared library, or the
// program it is linked into.
std::filesystem::path OwnFolder() {
    // dladdr names the file that holds this function's own address; canonical then follows
    // symbolic links, so the folder is that of the real file, not of a link to it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : self.parent_path();
}

// Where to load from, and how the choice was made (for messages).
std::string ModuleToLoad(std::string &why) {
    const char *environment = std::getenv("PNGFILTER_MODULE");
    // The environment wins over a path the program set, and an empty value counts as unset.
    // Neither of these two is tested for existence: a wrong one fails at loading and does not fall
    // back to the places below.
    if (environment != nullptr && environment[0] != '\0') {
        why = "named by PNGFILTER_MODULE";
        return environment;
    }
    if (!chosenPath.empty()) {
        why = "set with pngfilter_set_module_path";
        return chosenPath;
    }
    std::error_code error;
    std::filesystem::path folder = OwnFolder();
    std::filesystem::path installed = folder / "libpngfilter.so";
    // With an empty folder the name would be relative, and exists would look in the working
    // directory.
    if (!folder.empty() && std::filesystem::exists(installed, error)) {
        why = "installed beside the library";
        return installed.string();
    }
    std::string built = PNGFILTER_BUILD_TREE_MODULE;
    if (!built.empty() && std::filesystem::exists(built, error)) {
        why = "in the build tree";
        return built;
    }
    why = "searched beside the library";
    return installed.string();
}

}  // namespace

const Module *LoadedModule() {
    return loaded.load(std::memory_order_acquire);
}

const Module *SharedModule(std::string &message) {
    if (const Module *module = LoadedModule()) {
        return module;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    // Another thread may have finished loading while this one waited for the lock.
    if (const Module *module = LoadedModule()) {
        return module;
    }
    std::string why;
    std::string path = ModuleToLoad(why);
    try {
        // Never unloaded: decoders on any thread may hold it until the end.
        const Module *module = new Module(path);
        loaded.store(module, std::memory_order_release);
        return module;
    } catch (const HostError &error) {
        message = std::string(error.what()) + " (the module " + why +
                  "; set PNGFILTER_MODULE to the path of libpngfilter.so)";
    } catch (const std::bad_alloc &) {
        message = "cannot load the filter module: out of memory";
    }
    return nullptr;
}

bool SetSharedModulePath(const std::string &path) {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (LoadedModule() != nullptr) {
        return false;
    }
    chosenPath = path;
    return true;
}

}  // namespace pngfilter::host
