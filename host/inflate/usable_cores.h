// The cores this process may run on: its affinity mask, not the machine's
// count, so that a process pinned to one core starts no worker threads.
#pragma once

#include <cstdint>

namespace pngfilter::host {

// At least 1.
uint32_t UsableCores();

}  // namespace pngfilter::host
