// Choosing and loading the filter module from C.
#include <pngfilter/pngfilter.h>

#include <new>
#include <string>

#include "c_interface/c_boundary.h"
#include "c_interface/shared_module.h"

using namespace pngfilter::host;

extern "C" {

int pngfilter_set_module_path(const char *path) {
    if (path == nullptr) {
        return PNGFILTER_ERROR_ARGUMENT;
    }
    // No C++ exception may pass into a C caller, and copying the path into a std::string can
    // throw.
    try {
        // This only stores the path, so a wrong one shows when the module is loaded, not here.
        // False means a module is already in use and the call came too late.
        return SetSharedModulePath(path) ? PNGFILTER_OK : PNGFILTER_ERROR_STATE;
    } catch (...) {
        return PNGFILTER_ERROR_NO_MEMORY;
    }
}

int pngfilter_load_module(char *message, size_t message_size) {
    try {
        std::string why;
        if (SharedModule(why) == nullptr) {
            CopyMessage(message, message_size, why);
            return PNGFILTER_ERROR_MODULE;
        }
        // Success empties the caller's text too, so no message from an earlier failed call
        // lingers.
        CopyMessage(message, message_size, "");
        return PNGFILTER_OK;
    } catch (...) {
        CopyMessage(message, message_size, "cannot load the filter module: out of memory");
        return PNGFILTER_ERROR_NO_MEMORY;
    }
}

const char *pngfilter_module_path(void) {
    const Module *module = LoadedModule();
    return module != nullptr ? module->Path().c_str() : nullptr;
}

}  // extern "C"
