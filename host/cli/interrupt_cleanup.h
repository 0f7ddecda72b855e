// What a signal that ends the command (SIGINT, SIGTERM, SIGHUP, SIGPIPE)
// must undo first: temporary output files are removed and a progress line is
// cleared. The handler then lets the signal end the process as it would
// without one, so the shell reports 128 + the signal (130 for Ctrl-C) and a
// calling script stops as it expects. Everything the handler touches is
// fixed storage and lock-free atomics; it calls only unlink, write and raise.
#pragma once

#include <string>

namespace pngfilter::cli {

// Installs the handler for the four signals.
void InstallInterruptCleanup();

// A temporary file to remove if a signal arrives before Forget. Returns the
// registration, or -1 when every slot is taken (then no cleanup for it).
int RememberTemporaryFile(const std::string &path);
void ForgetTemporaryFile(int registration);

// Whether a progress line is on the terminal now.
void SetProgressLineShown(bool shown);

}  // namespace pngfilter::cli
