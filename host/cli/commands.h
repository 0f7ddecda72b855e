// The commands; each returns the exit status (0 or 1) and writes its
// messages to standard error.
#pragma once

#include "module/module_loader.h"
#include "options.h"

namespace pngfilter::cli {

int RunInfo(const host::Module &module, const Options &options);
int RunRender(const host::Module &module, const Options &options);
int RunDump(const host::Module &module, const Options &options);
int RunCheck(const host::Module &module, const Options &options);

// "pngfilter: " + message on standard error.
void Complain(const std::string &message);

}  // namespace pngfilter::cli
