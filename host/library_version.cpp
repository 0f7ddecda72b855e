// The one source of the shared library of its own: the rest are the objects
// of the static pngfilter_host (shared_library.cmake).
#include <pngfilter/host/version.h>

namespace pngfilter::host {

const char *HostLibraryVersion() {
    return PNGFILTER_HOST_VERSION;
}

}  // namespace pngfilter::host
