#include "plugin.h"

#include "handler.h"
#include "preference.h"

namespace pngfilter_qt {

QImageIOPlugin::Capabilities Plugin::capabilities(QIODevice *device,
                                                  const QByteArray &format) const {
    // Reading only; QImageWriter keeps Qt's own PNG writer.
    if (format == "pngfilter") return CanRead;
    if (format == "png") return TakesOverPng() ? CanRead : Capabilities();
    if (!format.isEmpty() || device == nullptr || !TakesOverPng()) return {};
    // Asked to recognise the data: only a readable device with the signature.
    if (device->isOpen() && device->isReadable() && Handler::HasSignature(device)) return CanRead;
    return {};
}

QImageIOHandler *Plugin::create(QIODevice *device, const QByteArray &format) const {
    auto *handler = new Handler;
    handler->setDevice(device);
    // Found by its contents, the file is a PNG file to the caller.
    handler->setFormat(format.isEmpty() ? QByteArray("png") : format);
    return handler;
}

}  // namespace pngfilter_qt
