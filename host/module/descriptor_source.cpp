/*
 * Serves reads at any offset from an open descriptor in one of two ways, chosen once in Open from
 * what fstat says. A regular file is read in place with pread; anything else is consumed front to
 * back into memory_, and ReadAt copies from there. FillTo does the consuming, and bytes that have
 * arrived stay where they are, so an offset in memory_ equals the offset in the input.
 */
#include "module/descriptor_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "module/host_error.h"

namespace pngfilter::host {

std::unique_ptr<DescriptorSource> DescriptorSource::Open(int fd, bool ownsFd, std::string name,
                                                         size_t unseekableLimit) {
    // Made before the checks, so that a throw from one of them still closes an owned descriptor
    // through the destructor.
    std::unique_ptr<DescriptorSource> source(new DescriptorSource(fd, ownsFd, std::move(name)));
    const std::string &shown = source->name_;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw HostError(shown + ": cannot read the file's size: " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        throw HostError(shown + ": is a directory, not a PNG file");
    }
    if (S_ISREG(info.st_mode) && info.st_size > kMaxFileSize) {
        throw HostError(shown +
                        ": the file is larger than 2 GiB - 1 bytes, which the filter "
                        "cannot address; PNG files of that size are not supported");
    }
    source->size_ = static_cast<int64_t>(info.st_size);
    // Only a regular file is known to seek and to keep its size; anything
    // else is read once, into memory.
    if (!S_ISREG(info.st_mode)) {
        source->inMemory_ = true;
        // The real size is not known yet: Size() gives this ceiling until FillTo meets the end and
        // stores the true count.
        source->size_ = kMaxFileSize;
        source->memoryLimit_ = std::min<size_t>(unseekableLimit, kMaxFileSize);
    }
    return source;
}

DescriptorSource::~DescriptorSource() {
    if (fd_ >= 0 && ownsFd_) {
        ::close(fd_);
    }
}

bool DescriptorSource::FillTo(int64_t end) {
    constexpr size_t kPortion = 64 * 1024;
    // Whole portions are asked for, so memory may run ahead of end: from empty, with full reads,
    // an end of 100000 leaves 131072 bytes.
    while (!ended_ && static_cast<int64_t>(memory_.size()) < end) {
        if (memory_.size() >= memoryLimit_) {
            // At the limit, one more byte tells an input that ends exactly there, which is
            // accepted, from a longer one, which is refused.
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
        // Cut back to what arrived before the result is looked at, so a retry after EINTR appends
        // at the same place and unread bytes never count as data.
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

int64_t DescriptorSource::ReadAt(int64_t offset, uint8_t *out, size_t count) {
    if (offset < 0) {
        return -1;
    }
    if (inMemory_) {
        int64_t end = offset + static_cast<int64_t>(std::min<size_t>(count, kMaxFileSize));
        bool filled = FillTo(end);
        int64_t have = static_cast<int64_t>(memory_.size());
        size_t n = offset < have ? std::min(count, static_cast<size_t>(have - offset)) : 0;
        if (n > 0) {
            std::memcpy(out, memory_.data() + offset, n);
        }
        // What arrived before a failure is delivered; the failure comes next.
        return !filled && n == 0 ? -1 : static_cast<int64_t>(n);
    }
    // pread may return less than asked, so the loop goes on from offset + done.
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        ++systemReads_;
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the failure are still delivered; -1 is returned only when there
            // are none.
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

}  // namespace pngfilter::host
