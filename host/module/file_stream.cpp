/*
 * Opens a path, or standard input for "-", and wraps its descriptor in a source that the new
 * stream owns.
 */
#include "module/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module/host_error.h"

namespace pngfilter::host {

std::unique_ptr<FileStream> FileStream::Open(const std::string &path, size_t bufferSize,
                                             size_t unseekableLimit) {
    const bool standardInput = path == "-";
    // Standard input is handed on as not owned, so it stays open when the stream is destroyed.
    int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw HostError(path + ": cannot open the file: " + std::strerror(errno));
    }
    // A failed open closes the descriptor it owns.
    std::unique_ptr<DescriptorSource> file =
        DescriptorSource::Open(fd, !standardInput, NameFor(path), unseekableLimit);
    return std::unique_ptr<FileStream>(new FileStream(std::move(file), path, bufferSize));
}

}  // namespace pngfilter::host
