// A QIODevice as the decoder's source, from the device's position when it
// is attached: a device that can seek is read where the decoder asks (the
// read_at callback); a sequential one (a pipe, a socket, a process) is read
// into memory first, since the decoder reads some parts more than once.
#pragma once

#include <pngfilter/pngfilter.h>

#include <QByteArray>
#include <QIODevice>
#include <cstdint>

namespace pngfilter_qt {

class DeviceSource {
public:
    // Makes device the source of decoder; the result of the decoder call.
    int Attach(QIODevice *device, pngfilter_decoder *decoder);

private:
    static int64_t ReadAt(void *user, uint64_t offset, void *buffer, size_t size);

    QIODevice *device_ = nullptr;
    qint64 start_ = 0;  // where the PNG file begins on a device that seeks
    QByteArray bytes_;  // a sequential device's data
};

}  // namespace pngfilter_qt
