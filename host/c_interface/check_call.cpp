// pngfilter_check_file: what `pngfilter check` says of a file.
#include <fcntl.h>
#include <pngfilter/pngfilter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "c_interface/c_boundary.h"
#include "c_interface/shared_module.h"
#include "check/png_validator.h"

using namespace pngfilter::host;

extern "C" {

// Returns 0 when the checker finds nothing wrong, 1 when it names a problem, and an error code
// when the check could not be made. The message is OK or the sentence that goes with the result.
int pngfilter_check_file(const char *path, char *message, size_t message_size) {
    try {
        if (path == nullptr) {
            CopyMessage(message, message_size, "no path was given (a null pointer)");
            return PNGFILTER_ERROR_ARGUMENT;
        }
        // A file that cannot be read is the caller's problem, not the file's.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            CopyMessage(message, message_size,
                        std::string(path) + ": cannot open the file: " + std::strerror(errno));
            return PNGFILTER_ERROR_IO;
        }
        struct stat info {};
        // Opening a directory for reading succeeds, so fstat has to tell it apart. If fstat fails,
        // the path goes on to the checker as a file would. The descriptor serves only for this
        // test, since the checker is given the path.
        bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        ::close(fd);
        if (directory) {
            CopyMessage(message, message_size,
                        std::string(path) + ": is a directory, not a PNG file");
            return PNGFILTER_ERROR_IO;
        }
        std::string why;
        const Module *module = SharedModule(why);
        // Without the module nothing was checked, so the answer is an error code, not 1.
        if (module == nullptr) {
            CopyMessage(message, message_size, why);
            return PNGFILTER_ERROR_MODULE;
        }
        // The checker reads "-" as standard input; here it names a file.
        std::optional<std::string> problem =
            CheckPngFile(*module, std::strcmp(path, "-") == 0 ? "./-" : path);
        CopyMessage(message, message_size, problem ? *problem : "OK");
        return problem ? 1 : 0;
    } catch (...) {
        CopyMessage(message, message_size, "out of memory while checking the file");
        return PNGFILTER_ERROR_NO_MEMORY;
    }
}

}  // extern "C"
