// The cores this process may run on: its affinity mask, not the machine's
// count, so that a process pinned to one core starts no worker threads.
#pragma once

#include <cstdint>

namespace pngfilter::host {

// At least 1.
uint32_t UsableCores();

// The usable cores less the threads running on the system now besides the
// caller (the count of runnable threads in /proc/loadavg, the caller among
// them): what a decode could take for workers without slowing the others
// down. UsableCores() when the count cannot be read; at least 1.
uint32_t IdleCores();
// The same from the text of /proc/loadavg.
uint32_t IdleCoresOf(const char *loadavg, uint32_t usable);

}  // namespace pngfilter::host
