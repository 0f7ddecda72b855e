// The bytes of an open descriptor. A regular file is read with pread at any
// offset and never moved; anything that cannot seek (pipes, terminals,
// sockets, character devices) is read once, into memory, as far as reads ask
// for, so that they can go back in what has arrived; at most a limit of
// bytes is kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module/byte_source.h"

namespace pngfilter::host {

class DescriptorSource final : public ByteSource {
public:
    // The largest regular file the filter can address.
    static constexpr int64_t kMaxFileSize = INT32_MAX;

    // fd must be open for reading; ownsFd closes it with the object. name is
    // for messages. Throws HostError naming the input and the cause (a
    // directory, a file beyond kMaxFileSize, fstat failing).
    static std::unique_ptr<DescriptorSource> Open(int fd, bool ownsFd, std::string name,
                                                  size_t unseekableLimit);
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource &) = delete;
    DescriptorSource &operator=(const DescriptorSource &) = delete;

    int64_t ReadAt(int64_t offset, uint8_t *out, size_t count) override;
    int64_t Size() const override { return size_; }
    bool Direct() const override { return inMemory_; }
    bool Ended() const override { return !inMemory_ || ended_; }

    // The input cannot seek and is read into memory.
    bool InMemory() const { return inMemory_; }
    // System calls that read the input so far.
    uint64_t SystemReads() const { return systemReads_; }

private:
    DescriptorSource(int fd, bool ownsFd, std::string name)
        : fd_(fd), ownsFd_(ownsFd), name_(std::move(name)) {}
    // Reads on until memory holds end bytes or the input ends; false on a
    // read error or past the limit.
    bool FillTo(int64_t end);

    int fd_;
    bool ownsFd_;
    std::string name_;
    int64_t size_ = 0;
    bool inMemory_ = false;
    bool ended_ = false;
    size_t memoryLimit_ = 0;
    std::vector<uint8_t> memory_;
    uint64_t systemReads_ = 0;
};

}  // namespace pngfilter::host
