/*
 * Feeds a decoder from a QIODevice. Attach either reads a sequential device to its end and hands
 * over the bytes, or registers ReadAt, which seeks and reads at each request. The decoder is given
 * this object's address or its buffer, so the object must stay in place while the decoder reads.
 */
#include "device_source.h"

#include <algorithm>
#include <limits>

namespace pngfilter_qt {

int DeviceSource::Attach(QIODevice *device, pngfilter_decoder *decoder) {
    device_ = device;
    bytes_.clear();
    if (device->isSequential()) {
        bytes_ = device->readAll();
        return pngfilter_decoder_set_memory(decoder, bytes_.constData(), size_t(bytes_.size()));
    }
    start_ = device->pos();
    const qint64 size = device->size();
    // With the device at 30 of 100 bytes the length is 70; a position past the end gives 0 instead
    // of wrapping round.
    const uint64_t length = size >= start_ ? uint64_t(size - start_) : 0;
    return pngfilter_decoder_set_reader(decoder, &DeviceSource::ReadAt, length, this);
}

int64_t DeviceSource::ReadAt(void *user, uint64_t offset, void *buffer, size_t size) {
    auto *self = static_cast<DeviceSource *>(user);
    const qint64 end = self->device_->size();
    // Past the end is the end, not an error, and seeking there would make
    // some devices (QBuffer) warn.
    if (offset >= uint64_t(std::numeric_limits<qint64>::max() - self->start_)) return 0;
    const qint64 at = self->start_ + qint64(offset);
    if (at >= end) return 0;
    if (!self->device_->seek(at)) return -1;
    // Never asks beyond the end: with start_ 30, end 100, offset 60 and size 50, at is 90 and 10
    // bytes are wanted.
    const qint64 wanted = qint64(std::min<uint64_t>(size, uint64_t(end - at)));
    const qint64 got = self->device_->read(static_cast<char *>(buffer), wanted);
    return got < 0 ? -1 : got;
}

}  // namespace pngfilter_qt
