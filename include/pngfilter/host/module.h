// Loading the filter module: dlopen, every entry point looked up by name,
// the load notification, the routine table and the interface version check.
// The module is unloaded (with its unload notification) when the Module is
// destroyed; the filter's routines are reached through the routine table
// that VwGetRtns filled, cast back to their declared types.
#pragma once

#include <pngfilter/host/export.h>
#include <pngfilter/host_interface.h>

#include <cstdint>
#include <string>

namespace pngfilter::host {

// The filter's entry points with their declared types.
struct FilterEntryPoints {
    decltype(&VwStreamOpen) streamOpen;
    decltype(&VwStreamSection) streamSection;
    decltype(&VwStreamRead) streamRead;
    decltype(&VwStreamTell) streamTell;
    decltype(&VwStreamSeek) streamSeek;
    decltype(&VwGetInfo) getInfo;
    decltype(&VwGetData) getData;
    decltype(&VwSetData) setData;
    decltype(&VwLocalUp) localUp;
    decltype(&VwLocalDown) localDown;
    decltype(&VwAllocProc) allocProc;
    decltype(&VwFreeProc) freeProc;
    decltype(&VwSetUser) setUser;
    decltype(&VwSetSoRtn) setSoRtn;
    decltype(&VwStreamClose) streamClose;
};

class PNGFILTER_HOST_API Module {
public:
    // The interface version this host gives VwGetRtns: the table of 22 slots.
    static constexpr uint16_t kHostVersion = 0x16;
    // Notifications passed to VwModuleEntry.
    static constexpr uint32_t kReasonUnload = 0;
    static constexpr uint32_t kReasonLoad = 1;

    // Loads the module at path; throws HostError naming the file and, for a
    // missing entry point, the symbol.
    explicit Module(const std::string &path);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &Path() const { return path_; }
    const FilterEntryPoints &Calls() const { return calls_; }
    // VwGetInfo query 7.
    uint16_t InterfaceVersion() const { return interfaceVersion_; }
    // VwGetInfo queries 8 and 9: "Aug  1 2001", "07:23:32".
    std::string BuildDate() const;
    std::string BuildTime() const;

private:
    void *Symbol(const char *name) const;

    std::string path_;
    void *handle_ = nullptr;
    decltype(&VwModuleEntry) moduleEntry_ = nullptr;
    GenericRoutine table_[RTN_TABLE_SLOTS] = {};
    FilterEntryPoints calls_{};
    uint16_t interfaceVersion_ = 0;
};

// Where the pngfilter tool looks for the module when --module is not given:
// installed beside the running program (bin/../lib), else in the build tree
// (host/../src). Other programs take the installed module's path from
// pkg-config (pngfilter's `module` variable) or CMake (PNGFILTER_MODULE).
PNGFILTER_HOST_API std::string DefaultModulePath();

}  // namespace pngfilter::host
