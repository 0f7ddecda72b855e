#include "module/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "inflate/inflate_stream.h"
#include "module/host_error.h"

namespace pngfilter::host {

std::unique_ptr<FileStream> FileStream::Open(const std::string &path, size_t bufferSize,
                                             size_t unseekableLimit) {
    const bool standardInput = path == "-";
    const std::string name = NameFor(path);
    int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw HostError(path + ": cannot open the file: " + std::strerror(errno));
    }
    auto fail = [&](const std::string &message) {
        if (!standardInput) {
            ::close(fd);
        }
        throw HostError(message);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail(name + ": cannot read the file's size: " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        fail(name + ": is a directory, not a PNG file");
    }
    if (S_ISREG(info.st_mode) && info.st_size > kMaxPosition) {
        fail(name +
             ": the file is larger than 2 GiB - 1 bytes, which the filter "
             "cannot address; PNG files of that size are not supported");
    }
    std::unique_ptr<FileStream> stream(new FileStream(path, fd, !standardInput,
                                                      static_cast<int64_t>(info.st_size),
                                                      std::max<size_t>(bufferSize, 1)));
    stream->name_ = name;
    // Only a regular file is known to seek and to keep its size; anything
    // else is read once, into memory.
    if (!S_ISREG(info.st_mode)) {
        stream->inMemory_ = true;
        stream->size_ = kMaxPosition;
        stream->memoryLimit_ = std::min<size_t>(unseekableLimit, kMaxPosition);
    }
    return stream;
}

FileStream::FileStream(std::string path, int fd, bool ownsFd, int64_t size, size_t bufferSize)
    : path_(std::move(path)),
      fd_(fd),
      ownsFd_(ownsFd),
      size_(size),
      buffer_(TakeRecycled(bufferSize)),
      bufferSize_(bufferSize) {
    SetSlot(HOST_STREAM_REQUEST, reinterpret_cast<GenericRoutine>(&HandleStreamRequest));
}

FileStream::~FileStream() {
    if (fd_ >= 0 && ownsFd_) {
        ::close(fd_);
    }
}

int32_t FileStream::Close() {
    // The file belongs to whoever opened it; the filter never closes it, and a
    // close through the slot releases nothing.
    return 0;
}

bool FileStream::FillTo(int64_t end) {
    constexpr size_t kPortion = 64 * 1024;
    while (!ended_ && static_cast<int64_t>(memory_.size()) < end) {
        if (memory_.size() >= memoryLimit_) {
            uint8_t probe = 0;
            ssize_t more = ::read(fd_, &probe, 1);
            if (more < 0 && errno == EINTR) {
                continue;
            }
            if (more == 0) {
                ended_ = true;
                size_ = static_cast<int64_t>(memory_.size());
                break;
            }
            std::string limit = memoryLimit_ % (size_t{1} << 20) == 0
                                    ? std::to_string(memoryLimit_ >> 20) + " MiB"
                                    : std::to_string(memoryLimit_) + " bytes";
            problem_ = name_ + ": more than " + limit +
                       " arrived; an input that cannot seek is held in memory up to that "
                       "size; save it to a file and name the file instead";
            return false;
        }
        size_t have = memory_.size();
        size_t portion = std::min(kPortion, memoryLimit_ - have);
        memory_.resize(have + portion);
        ssize_t n = ::read(fd_, memory_.data() + have, portion);
        ++systemReads_;
        memory_.resize(have + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            problem_ = name_ + ": cannot read the input: " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            ended_ = true;
            size_ = static_cast<int64_t>(memory_.size());
        }
    }
    return true;
}

int64_t FileStream::ReadAt(int64_t offset, uint8_t *out, size_t count) {
    if (inMemory_) {
        bool filled = FillTo(offset + static_cast<int64_t>(count));
        int64_t have = static_cast<int64_t>(memory_.size());
        size_t n = offset < have ? std::min(count, static_cast<size_t>(have - offset)) : 0;
        if (n > 0) {
            std::memcpy(out, memory_.data() + offset, n);
        }
        // What arrived before a failure is delivered; the failure comes next.
        return !filled && n == 0 ? -1 : static_cast<int64_t>(n);
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        ++systemReads_;
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
        if (offset + static_cast<int64_t>(done) >= size_) {
            break;  // the end of the file as opened: no call to find it
        }
    }
    return static_cast<int64_t>(done);
}

int32_t FileStream::Read(void *buffer, int32_t count, uint32_t *bytesRead) {
    *bytesRead = 0;
    if (count <= 0) {
        return 0;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    size_t wanted = static_cast<size_t>(count);
    bool capped = false;
    if (position_ + static_cast<int64_t>(wanted) > kMaxPosition) {
        wanted = static_cast<size_t>(kMaxPosition - position_);
        capped = true;
    }
    if (inMemory_) {
        // Straight from memory, waiting only for the bytes asked for: a
        // producer that writes slowly is read as far as the filter needs.
        int64_t n = ReadAt(position_, out, wanted);
        if (n < 0) {
            return kStreamFailed;
        }
        position_ += n;
        *bytesRead = static_cast<uint32_t>(n);
        return static_cast<size_t>(n) < wanted && !ended_ ? kStreamFailed : 0;
    }
    size_t done = 0;
    while (done < wanted) {
        int64_t inBuffer = position_ - bufferStart_;
        if (inBuffer >= 0 && inBuffer < static_cast<int64_t>(bufferLength_)) {
            size_t n = std::min(wanted - done, bufferLength_ - static_cast<size_t>(inBuffer));
            std::memcpy(out + done, buffer_.get() + inBuffer, n);
            done += n;
            position_ += static_cast<int64_t>(n);
            continue;
        }
        if (position_ >= size_) {
            break;  // the end of the file: a short read, not a failure
        }
        if (wanted - done >= bufferSize_) {
            // Large reads go straight into the caller's buffer.
            int64_t n = ReadAt(position_, out + done, wanted - done);
            if (n < 0) {
                *bytesRead = static_cast<uint32_t>(done);
                return kStreamFailed;
            }
            done += static_cast<size_t>(n);
            position_ += n;
            if (n == 0) {
                break;
            }
            continue;
        }
        int64_t n = ReadAt(position_, buffer_.get(), bufferSize_);
        if (n < 0) {
            bufferLength_ = 0;
            *bytesRead = static_cast<uint32_t>(done);
            return kStreamFailed;
        }
        bufferStart_ = position_;
        bufferLength_ = static_cast<size_t>(n);
        if (n == 0) {
            break;
        }
    }
    *bytesRead = static_cast<uint32_t>(done);
    // A read stopped by the 2 GiB limit fails, unless the file ended first.
    return capped && position_ < size_ ? kStreamFailed : 0;
}

int32_t FileStream::Seek(uint16_t origin, int32_t offset) {
    int64_t target = 0;
    if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        target = position_ + offset;
    } else {
        return kStreamFailed;
    }
    if (target < 0 || target > kMaxPosition) {
        return kStreamFailed;
    }
    // A seek past the end of the file is allowed, as for any file; reads
    // there deliver nothing.
    position_ = target;
    return 0;
}

int32_t FileStream::Tell(uint32_t *position) {
    *position = static_cast<uint32_t>(position_);
    return 0;
}

}  // namespace pngfilter::host
