/*
 * Opens a filter module with dlopen, checks that it really is a matching pngfilter module, and
 * publishes its routines as typed pointers in calls_. The constructor does everything in a fixed
 * order: look up the exported names, send the load notification, fetch the routine table, compare
 * it with the exports, then ask for the interface version. A step that fails throws a HostError,
 * so a Module that exists has passed every check. The build queries run later through calls_, and
 * DefaultModulePath proposes a file to load from the location of the running program.
 */
#include "module/module_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "module/host_error.h"

#ifndef PNGFILTER_MODULE_FROM_BINDIR
// Taken relative to the directory of the executable: a program in /opt/x/bin looks in /opt/x/lib.
#define PNGFILTER_MODULE_FROM_BINDIR "../lib"
#endif
#ifndef PNGFILTER_MODULE_FROM_BUILD_DIR
#define PNGFILTER_MODULE_FROM_BUILD_DIR "../src"
#endif

namespace pngfilter::host {
namespace {

constexpr const char *kModuleFile = "libpngfilter.so";

template <typename Fn>
Fn Cast(GenericRoutine routine) {
    return reinterpret_cast<Fn>(routine);
}

// The names of the table slots that must hold an entry point.
struct TableSlot {
    int index;
    const char *name;
};

// The constructor walks this list twice: first to see that every name is exported, then to see
// that the slot at each index holds the address of that same export.
constexpr TableSlot kTableSlots[] = {
    {RTN_STREAM_OPEN, "VwStreamOpen"},   {RTN_STREAM_SECTION, "VwStreamSection"},
    {RTN_STREAM_READ, "VwStreamRead"},   {RTN_STREAM_TELL, "VwStreamTell"},
    {RTN_STREAM_SEEK, "VwStreamSeek"},   {RTN_GET_INFO, "VwGetInfo"},
    {RTN_GET_DATA, "VwGetData"},         {RTN_SET_DATA, "VwSetData"},
    {RTN_LOCAL_UP, "VwLocalUp"},         {RTN_LOCAL_DOWN, "VwLocalDown"},
    {RTN_ALLOC_PROC, "VwAllocProc"},     {RTN_FREE_PROC, "VwFreeProc"},
    {RTN_SET_USER, "VwSetUser"},         {RTN_SET_SO_RTN, "VwSetSoRtn"},
    {RTN_STREAM_CLOSE, "VwStreamClose"},
};

// The mask keeps the text to "0x" and four digits, so with its terminator it takes 7 of the 8
// bytes; 258 gives "0x0102".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

}  // namespace

Module::Module(const std::string &path) : path_(path) {
    std::error_code error;
    // With an error code, exists answers false instead of throwing, so a path that cannot be
    // examined is reported as missing too.
    if (!std::filesystem::exists(path, error)) {
        throw HostError(path + ": cannot load the filter module: the file does not exist");
    }
    // dlopen searches the library path for a name without a slash; a file
    // named on the command line is meant as it stands.
    std::string openName = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here, where the reason can be reported, and not at
    // a later call; RTLD_LOCAL keeps the module's symbols out of the lookups of other libraries.
    handle_ = dlopen(openName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw HostError(path + ": cannot load the filter module: " +
                        (why != nullptr ? why : "the loader gave no reason"));
    }
    // The destructor does not run for an object whose constructor throws, so from here on the
    // catch block has to release the library handle itself.
    try {
        moduleEntry_ = reinterpret_cast<decltype(&VwModuleEntry)>(Symbol("VwModuleEntry"));
        auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(Symbol("VwGetRtns"));
        for (const TableSlot &slot : kTableSlots) {
            Symbol(slot.name);
        }
        // This one has no slot in the list above; it only has to be exported, and its address is
        // not kept.
        Symbol("VwDoSpecial");

        int32_t entry = moduleEntry_(handle_, kReasonLoad, nullptr);
        if (entry != 1) {
            moduleEntry_ = nullptr;  // it refused the load: no unload notification
            throw HostError(path + ": the filter module refused to load (VwModuleEntry returned " +
                            std::to_string(entry) + ")");
        }
        if (getRtns(table_, kHostVersion) != table_) {
            throw HostError(path +
                            ": VwGetRtns did not return the table it was given; the file "
                            "is not a pngfilter module");
        }
        for (const TableSlot &slot : kTableSlots) {
            // Comparing addresses catches a table whose slots are shifted or filled differently
            // before a pointer is cast to the wrong signature and called.
            if (table_[slot.index] != reinterpret_cast<GenericRoutine>(Symbol(slot.name))) {
                throw HostError(path + ": slot " + std::to_string(slot.index) +
                                " of the module's routine table does not hold its entry point " +
                                slot.name + "; the file is not a pngfilter module");
            }
        }
        // The table holds every routine under one generic type. Each pointer must be cast back to
        // its own declared type before it is called, and that is done only after all slots have
        // matched.
        calls_.streamOpen = Cast<decltype(calls_.streamOpen)>(table_[RTN_STREAM_OPEN]);
        calls_.streamSection = Cast<decltype(calls_.streamSection)>(table_[RTN_STREAM_SECTION]);
        calls_.streamRead = Cast<decltype(calls_.streamRead)>(table_[RTN_STREAM_READ]);
        calls_.streamTell = Cast<decltype(calls_.streamTell)>(table_[RTN_STREAM_TELL]);
        calls_.streamSeek = Cast<decltype(calls_.streamSeek)>(table_[RTN_STREAM_SEEK]);
        calls_.getInfo = Cast<decltype(calls_.getInfo)>(table_[RTN_GET_INFO]);
        calls_.getData = Cast<decltype(calls_.getData)>(table_[RTN_GET_DATA]);
        calls_.setData = Cast<decltype(calls_.setData)>(table_[RTN_SET_DATA]);
        calls_.localUp = Cast<decltype(calls_.localUp)>(table_[RTN_LOCAL_UP]);
        calls_.localDown = Cast<decltype(calls_.localDown)>(table_[RTN_LOCAL_DOWN]);
        calls_.allocProc = Cast<decltype(calls_.allocProc)>(table_[RTN_ALLOC_PROC]);
        calls_.freeProc = Cast<decltype(calls_.freeProc)>(table_[RTN_FREE_PROC]);
        calls_.setUser = Cast<decltype(calls_.setUser)>(table_[RTN_SET_USER]);
        calls_.setSoRtn = Cast<decltype(calls_.setSoRtn)>(table_[RTN_SET_SO_RTN]);
        calls_.streamClose = Cast<decltype(calls_.streamClose)>(table_[RTN_STREAM_CLOSE]);

        uint16_t version = 0;
        if (calls_.getInfo(&version, 7) != 1) {
            throw HostError(path +
                            ": the filter module does not report its interface version "
                            "(VwGetInfo query 7); it is not a pngfilter module");
        }
        interfaceVersion_ = version;
        if (version != PNGFILTER_INTERFACE_VERSION) {
            throw HostError(path + ": the filter module speaks interface version " + Hex4(version) +
                            ", this host speaks " + Hex4(PNGFILTER_INTERFACE_VERSION) +
                            "; use a module and a host from the same release");
        }
    } catch (...) {
        if (moduleEntry_ != nullptr) {
            moduleEntry_(handle_, kReasonUnload, nullptr);
        }
        // The library is closed last, since the notification above runs code inside it.
        dlclose(handle_);
        throw;
    }
}

// Pointers taken from calls_ must not be used after this, as dlclose may unmap the code they point
// to.
Module::~Module() {
    if (moduleEntry_ != nullptr) {
        moduleEntry_(handle_, kReasonUnload, nullptr);
    }
    dlclose(handle_);
}

// Treats a null address as a missing export and throws, so callers can use the result without a
// test of their own.
void *Module::Symbol(const char *name) const {
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
        throw HostError(path_ + ": the filter module has no entry point " + name +
                        "; the file is not a pngfilter module, or one from an older release");
    }
    return address;
}

std::string Module::BuildDate() const {
    char text[12] = {};
    if (calls_.getInfo(text, 8) != 1) {
        return "unknown";
    }
    // The module fills the buffer, so the last byte is forced to zero: the text ends after at most
    // 11 characters whatever was written there.
    text[11] = '\0';
    return text;
}

std::string Module::BuildTime() const {
    char text[9] = {};
    if (calls_.getInfo(text, 9) != 1) {
        return "unknown";
    }
    text[8] = '\0';
    return text;
}

std::string DefaultModulePath() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        // A bare file name has no slash, so the Module constructor will look for it in the current
        // directory.
        return kModuleFile;
    }
    fs::path dir = self.parent_path();
    // Normalising only folds the ".." in the text; it does not follow symbolic links.
    fs::path installed = (dir / PNGFILTER_MODULE_FROM_BINDIR / kModuleFile).lexically_normal();
    if (fs::exists(installed, error)) {
        return installed.string();
    }
    fs::path built = (dir / PNGFILTER_MODULE_FROM_BUILD_DIR / kModuleFile).lexically_normal();
    if (fs::exists(built, error)) {
        return built.string();
    }
    // Neither file exists. The installed path is returned all the same, so that the load error
    // names the place where the module is expected.
    return installed.string();
}

}  // namespace pngfilter::host
