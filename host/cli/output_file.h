// Where render writes: standard output; anything that is not a regular file
// (a terminal, /dev/null, a FIFO, a pipe such as >(wc -c)) is opened and
// written as it is, never replaced; a regular file, or a name not yet taken,
// is written under a temporary name beside it and renamed onto it when
// complete, so that a failed or interrupted render leaves the old file (or
// nothing). A symbolic link is followed: its target is what gets replaced,
// and the link stays.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace pngfilter::cli {

// The file a render reads, to refuse writing onto it.
struct InputIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};
InputIdentity IdentifyInput(const std::string &path);

class OutputFile {
public:
    // Opens path ("-": standard output) for writing; throws HostError with a
    // message naming it and the cause. Refuses a directory and the input,
    // and with refuseTerminal a terminal (binary data would garble it).
    static std::unique_ptr<OutputFile> Open(const std::string &path, const InputIdentity &input,
                                            bool refuseTerminal = true);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *File() const { return file_; }
    // For messages: the path, or "standard output".
    const std::string &Name() const { return path_; }
    // Whether the output replaces a file by renaming (false: written as is).
    bool Replaces() const { return !temporary_.empty(); }

    // Completes the output: closes and renames; throws HostError.
    void Commit();

private:
    OutputFile(std::string path, std::FILE *file, bool owned)
        : path_(std::move(path)), file_(file), owned_(owned) {}

    std::string path_;
    std::FILE *file_;
    bool owned_;
    std::string target_;     // the file the rename replaces (a link's target)
    std::string temporary_;  // empty when written directly
    int registration_ = -1;
};

}  // namespace pngfilter::cli
