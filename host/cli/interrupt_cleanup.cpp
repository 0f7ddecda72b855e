#include "interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pngfilter::cli {
namespace {

// One slot per temporary file in flight: at most one per worker.
constexpr int kSlots = 512;

struct Slot {
    std::atomic<bool> claimed{false};  // taken by a registration
    std::atomic<bool> armed{false};    // path is complete and to be removed
    char path[PATH_MAX];
};

Slot slots[kSlots];
std::atomic<bool> progressShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int signal) {
    int saved = errno;
    for (Slot &slot : slots) {
        if (slot.armed.load()) {
            ::unlink(slot.path);
        }
    }
    if (progressShown.load()) {
        static const char kClear[] = "\r\033[K";
        ssize_t ignored = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
        (void)ignored;
    }
    errno = saved;
    // SA_RESETHAND restored the default action; the signal stays blocked
    // until the handler returns, then ends the process.
    ::raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup, a shell's background
        // job) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

int RememberTemporaryFile(const std::string &path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (slots[i].claimed.compare_exchange_strong(expected, true)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].armed.store(true);
            return i;
        }
    }
    return -1;
}

void ForgetTemporaryFile(int registration) {
    if (registration < 0 || registration >= kSlots) {
        return;
    }
    slots[registration].armed.store(false);
    slots[registration].claimed.store(false);
}

void SetProgressLineShown(bool shown) {
    progressShown.store(shown);
}

}  // namespace pngfilter::cli
