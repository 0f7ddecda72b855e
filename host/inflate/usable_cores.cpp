/*
 * Counts the cores the affinity mask allows and estimates how many of them are idle from the
 * system's count of runnable threads. IdleCores only fetches the text and leaves the arithmetic to
 * IdleCoresOf; when reading or parsing fails, both fall back to the full usable count.
 */
#include "inflate/usable_cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace pngfilter::host {

uint32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<uint32_t>(count);
        }
    }
    // Reached when the mask cannot be read; the library may answer 0 for unknown, hence the 1.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

uint32_t IdleCoresOf(const char *loadavg, uint32_t usable) {
    // "0.52 0.58 0.59 3/467 12345": the fourth field is running/total.
    const char *field = loadavg;
    for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
    }
    if (field == nullptr || *field < '0' || *field > '9') {
        return usable;
    }
    char *end = nullptr;
    const unsigned long running = std::strtoul(field, &end, 10);
    if (*end != '/' || running == 0) {
        return usable;
    }
    // With 8 usable cores, "3/467" means 2 others and gives 6; 8 or more others give 1, which also
    // keeps the subtraction from wrapping.
    const unsigned long others = running - 1;
    return others >= usable ? 1 : static_cast<uint32_t>(usable - others);
}

uint32_t IdleCores() {
    const uint32_t usable = UsableCores();
    // Zeroed and read one byte short, so the text always ends in a null.
    char text[128] = {};
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return usable;
    }
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? IdleCoresOf(text, usable) : usable;
}

}  // namespace pngfilter::host
