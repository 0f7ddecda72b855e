// The host's stream over a PNG file named by its path ("-": standard input):
// a SourceStream over the file's descriptor (see descriptor_source.h for
// inputs that cannot seek, held in memory up to kMaxUnseekableBytes).
// A file larger than 2 GiB - 1 bytes is refused when it is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/descriptor_source.h"
#include "module/source_stream.h"

namespace pngfilter::host {

class FileStream final : public SourceStream {
public:
    // The most an input that cannot seek may hold.
    static constexpr size_t kMaxUnseekableBytes = size_t{512} << 20;

    // Opens path for reading ("-": standard input); throws HostError naming
    // the file and the cause.
    static std::unique_ptr<FileStream> Open(const std::string &path, size_t bufferSize = 64 * 1024,
                                            size_t unseekableLimit = kMaxUnseekableBytes);

    const std::string &Path() const { return path_; }
    // The name for messages: the path, or "standard input" for "-".
    const std::string &Name() const { return name_; }
    static std::string NameFor(const std::string &path) {
        return path == "-" ? "standard input" : path;
    }
    // The file's size; for an input that cannot seek, what has arrived so far
    // until it ends.
    int64_t Size() const { return file_->Size(); }
    // The input cannot seek and is read into memory.
    bool InMemory() const { return file_->InMemory(); }
    // Why reads failed when the cause is the input's, not the filter's (an
    // input that cannot seek passed its limit); empty otherwise.
    const std::string &Problem() const { return file_->Problem(); }
    // Reads up to count bytes at offset without moving the filter's
    // position; returns the count (short at the end), or -1.
    int64_t ReadBytes(int64_t offset, uint8_t *out, size_t count) {
        return file_->ReadAt(offset, out, count);
    }
    // System calls that read the file so far (for tests of the buffering).
    uint64_t SystemReads() const { return file_->SystemReads(); }

private:
    FileStream(std::unique_ptr<DescriptorSource> file, std::string path, size_t bufferSize)
        : SourceStream(*file, bufferSize),
          file_(std::move(file)),
          path_(std::move(path)),
          name_(NameFor(path_)) {}

    std::unique_ptr<DescriptorSource> file_;
    std::string path_;
    std::string name_;
};

}  // namespace pngfilter::host
