// The host's stream over a PNG file: read, seek (from the start and from the
// current position), tell, close and the request routine that opens the
// decoded stream (request 19, see inflate_stream.h).
//
// Reads go through a buffer, so the chunk walk's many 8-byte header reads and
// the IDAT chunk stream's small reads cost one system call per buffer, not one
// each. Positions are signed 32-bit, as the filter's chunk arithmetic is: a
// file larger than 2 GiB - 1 bytes is refused when it is opened, and no seek
// or read ever reaches such a position.
//
// Standard input ("-") and other inputs that cannot seek (pipes, terminals,
// sockets, character devices) are taken into memory as the filter reads
// further, so that it can seek back in what has arrived; at most
// kMaxUnseekableBytes (512 MiB by default) are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inflate/recycled_memory.h"
#include "module/stream_object.h"

namespace pngfilter::host {

class FileStream final : public StreamObject {
public:
    // The largest position a file stream reaches.
    static constexpr int64_t kMaxPosition = INT32_MAX;

    // The most an input that cannot seek may hold.
    static constexpr size_t kMaxUnseekableBytes = size_t{512} << 20;

    // Opens path for reading ("-": standard input); throws HostError naming
    // the file and the cause.
    static std::unique_ptr<FileStream> Open(const std::string &path, size_t bufferSize = 64 * 1024,
                                            size_t unseekableLimit = kMaxUnseekableBytes);
    ~FileStream() override;

    const std::string &Path() const { return path_; }
    // The name for messages: the path, or "standard input" for "-".
    const std::string &Name() const { return name_; }
    static std::string NameFor(const std::string &path) {
        return path == "-" ? "standard input" : path;
    }
    // The file's size; for an input that cannot seek, what has arrived so far
    // until it ends.
    int64_t Size() const { return size_; }
    // The input cannot seek and is read into memory.
    bool InMemory() const { return inMemory_; }
    // Why reads failed when the cause is the input's, not the filter's (an
    // input that cannot seek passed its limit); empty otherwise.
    const std::string &Problem() const { return problem_; }
    // Reads up to count bytes at offset without moving the filter's
    // position; returns the count (short at the end), or -1.
    int64_t ReadBytes(int64_t offset, uint8_t *out, size_t count) {
        return ReadAt(offset, out, count);
    }
    // System calls that read the file so far (for tests of the buffering).
    uint64_t SystemReads() const { return systemReads_; }

protected:
    int32_t Close() override;
    int32_t Read(void *buffer, int32_t count, uint32_t *bytesRead) override;
    int32_t Seek(uint16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t *position) override;

private:
    FileStream(std::string path, int fd, bool ownsFd, int64_t size, size_t bufferSize);
    // Reads up to count bytes at offset; returns the count, or -1.
    int64_t ReadAt(int64_t offset, uint8_t *out, size_t count);
    // For an input in memory: reads on until it holds end bytes or ends;
    // false on a read error or past the limit.
    bool FillTo(int64_t end);

    std::string path_;
    std::string name_;
    int fd_;
    bool ownsFd_;
    bool inMemory_ = false;
    bool ended_ = false;  // an input in memory has reached its end
    size_t memoryLimit_ = 0;
    std::vector<uint8_t> memory_;
    std::string problem_;
    int64_t size_;
    int64_t position_ = 0;
    RecycledBlock buffer_;  // not cleared: only bytes read are ever copied out
    size_t bufferSize_;
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    size_t bufferLength_ = 0;  // valid bytes in buffer_
    uint64_t systemReads_ = 0;
};

}  // namespace pngfilter::host
