// Reads one PNG image from the handler's device through the host library's
// decoder: its size and QImage format from the header alone, the image
// (smaller while the rows arrive when a smaller ScaledSize is set), its text
// chunks and resolution.
//
// A file that cannot be decoded makes read() fail. Qt gives a handler no way
// to set QImageReader::errorString() (it says "Unable to read image data"),
// so the library's sentence goes to the logging category "pngfilter.qt" as a
// warning, naming the file, where a program's message handler can take it.
#pragma once

#include <pngfilter/pngfilter.h>

#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include "device_source.h"

namespace pngfilter_qt {

class Handler final : public QImageIOHandler {
public:
    Handler();
    ~Handler() override;
    Handler(const Handler &) = delete;
    Handler &operator=(const Handler &) = delete;

    bool canRead() const override;
    bool read(QImage *image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;
    bool supportsOption(ImageOption option) const override;

    // The eight bytes of the PNG signature next on device, which is left
    // where it was.
    static bool HasSignature(QIODevice *device);

private:
    enum class State { kNew, kHeader, kDone, kFailed };

    // Reads the header once per device; false when it cannot be read.
    bool EnsureHeader() const;
    bool DecodeWhole(QImage *image);
    bool DecodeDownscaled(QImage *image);
    // Records the decoder's sentence (or the given one) and warns with it.
    bool Fail(const QString &sentence = QString()) const;

    mutable pngfilter_decoder *decoder_ = nullptr;
    mutable DeviceSource source_;
    mutable QIODevice *attached_ = nullptr;  // the device source_ reads
    mutable State state_ = State::kNew;
    mutable pngfilter_header header_{};
    QSize scaled_size_;
};

}  // namespace pngfilter_qt
