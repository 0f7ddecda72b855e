// The one filter module of the process for the C interface: found as
// <pngfilter/pngfilter.h> says (PNGFILTER_MODULE, else the path the program
// set, else beside the library, else the build tree), loaded the first time
// a decode needs it, from any thread, and never unloaded.
#pragma once

#include <string>

#include "module/module_loader.h"

namespace pngfilter::host {

// The loaded module, or null with the reason in message.
const Module *SharedModule(std::string &message);
// The module already loaded, or null; never loads.
const Module *LoadedModule();
// For pngfilter_set_module_path: false once a module is loaded.
bool SetSharedModulePath(const std::string &path);

}  // namespace pngfilter::host
