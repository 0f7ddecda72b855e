// The module's load and unload entry. The module keeps no global state, so
// there is nothing to set up or tear down, and it works whether or not a host
// calls this.
#include "pngfilter/host_interface.h"

extern "C" int32_t VwModuleEntry(void *, uint32_t, void *) {
    return 1;
}
