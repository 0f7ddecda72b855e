// The version of the host library a program runs with, to compare with the
// PNGFILTER_HOST_VERSION of the headers it was built with (config.h).
#pragma once

#include <pngfilter/host/config.h>
#include <pngfilter/host/export.h>

namespace pngfilter::host {

// "MAJOR.MINOR.PATCH" of the shared library libpngfilter-host.
PNGFILTER_HOST_API const char *HostLibraryVersion();

}  // namespace pngfilter::host
