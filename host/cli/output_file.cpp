/*
 * Opens the destination of a render and replaces a regular file only once the new one is complete.
 * The data goes into a temporary file beside the target, known to the signal handler, and Commit
 * closes it and renames it over the target; an object destroyed without a successful Commit
 * removes it. Standard output and existing devices, FIFOs and sockets are written directly, so a
 * failure can leave partial data there.
 */
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "interrupt_cleanup.h"
#include "module/host_error.h"

namespace pngfilter::cli {
namespace {

using host::HostError;

// The file a chain of symbolic links ends at (path itself when it is none);
// a dangling link gives the name it points to.
std::string FollowLinks(std::string path) {
    // The limit ends a loop of links that point at each other.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte of the buffer is kept for it.
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return path;
        }
        target[n] = '\0';
        size_t slash = path.rfind('/');
        // A relative link counts from the directory that holds it: out/a.png pointing to b.png
        // gives out/b.png.
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : path.substr(0, slash + 1) + target;
    }
    return path;
}

void RefuseTerminal(const std::string &name, int fd) {
    if (::isatty(fd) == 1) {
        throw HostError(name +
                        " is a terminal: render writes binary image data, which would garble "
                        "it; redirect it to a file or a program (> out.png, | other-tool), or "
                        "add --force");
    }
}

std::string DirectoryMessage(const std::string &path, const char *why) {
    return path + ": " + why +
           "; give the output file's name, or write into a directory with render -o DIR";
}

}  // namespace

// Device and inode identify the file itself, so another spelling of the path or a link to it is
// recognised too.
InputIdentity IdentifyInput(const std::string &path) {
    InputIdentity identity;
    struct stat info {};
    if (path != "-" && ::stat(path.c_str(), &info) == 0) {
        identity = {true, info.st_dev, info.st_ino};
    }
    return identity;
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::string &path, const InputIdentity &input,
                                             bool refuseTerminal) {
    if (path == "-") {
        if (refuseTerminal) {
            RefuseTerminal("standard output", STDOUT_FILENO);
        }
        return std::unique_ptr<OutputFile>(new OutputFile("standard output", stdout, false));
    }
    if (path.back() == '/') {
        throw HostError(DirectoryMessage(path, "names a directory (it ends in '/')"));
    }
    struct stat existing {};
    bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw HostError(DirectoryMessage(path, "is a directory"));
    }
    // Tested before anything is opened, while the input is still untouched.
    if (exists && input.known && existing.st_dev == input.device &&
        existing.st_ino == input.inode) {
        throw HostError(path +
                        ": is the input file itself; rendering onto it would destroy the "
                        "image while it is being read; write to another file");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device, FIFO or socket is written as it is, never replaced.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        std::FILE *file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            // Kept now, because close may change errno before the message is built.
            int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            throw HostError(path + ": cannot open the output: " + std::strerror(error));
        }
        // The object owns the stream before the terminal check, so it is closed if that check
        // throws.
        std::unique_ptr<OutputFile> output(new OutputFile(path, file, true));
        if (refuseTerminal) {
            RefuseTerminal(path + ":", fd);
        }
        return output;
    }
    static std::atomic<unsigned> counter{0};
    // The temporary file goes beside the file the links end at. The rename then replaces that file
    // and leaves the link in place, and both names are in one directory, as rename cannot cross
    // file systems.
    std::string target = FollowLinks(path);
    // A file the user may not write is not replaced behind its back either.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        throw HostError(path + ": cannot write the output file: " + std::strerror(errno));
    }
    std::string temporary;
    int fd = -1;
    int registration = -1;
    // Only a name already in use is worth another try, with the next counter value; any other
    // error ends the loop. The process id separates processes, the atomic counter the files of one
    // process.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + ".partial-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        // Known to the signal handler before it exists, so that no signal
        // finds it unknown; the name holds this process's id.
        registration = RememberTemporaryFile(temporary);
        // Mode 0666 less the umask, as for any new file.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        int error = errno;
        if (fd < 0) {
            ForgetTemporaryFile(registration);
            // Restored because the message after the loop reads errno.
            errno = error;
            if (error != EEXIST) {
                break;
            }
        }
    }
    if (fd < 0) {
        throw HostError(path + ": cannot create the output file: " + std::strerror(errno));
    }
    if (exists) {
        // The replacement keeps the permissions of the file it replaces.
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            // Not fatal: the file keeps the default mode.
        }
    }
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        // Forgotten only after the unlink, so a signal between the two still finds the name.
        ForgetTemporaryFile(registration);
        throw HostError(path + ": cannot create the output file: " + std::strerror(error));
    }
    std::unique_ptr<OutputFile> output(new OutputFile(path, file, true));
    // The resolved name is for the rename; path_ keeps the user's spelling for messages.
    output->target_ = target;
    output->temporary_ = temporary;
    output->registration_ = registration;
    return output;
}

// After a successful Commit nothing is left to do: file_ is null if owned, and temporary_ is
// empty. Standard output is not owned and stays open.
OutputFile::~OutputFile() {
    if (owned_ && file_ != nullptr) {
        std::fclose(file_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        ForgetTemporaryFile(registration_);
    }
}

void OutputFile::Commit() {
    int failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    int error = errno;
    if (owned_) {
        // The stream is closed even if the flush failed, and a failed close counts as well, since
        // some write errors show only then.
        failed |= std::fclose(file_) != 0;
        error = failed && error == 0 ? errno : error;
        // Cleared even after a failed fclose, because the stream is gone and the destructor must
        // not close it again.
        file_ = nullptr;
    }
    if (failed) {
        throw HostError(path_ + ": cannot write the image: " + std::strerror(error));
    }
    if (temporary_.empty()) {
        return;
    }
    // The rename swaps the file in one step, so a reader of the target sees the old image or the
    // new one. If it fails, temporary_ is still set and the destructor removes the file.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw HostError(path_ + ": cannot create the output file: " + std::strerror(errno));
    }
    ForgetTemporaryFile(registration_);
    temporary_.clear();
}

}  // namespace pngfilter::cli
