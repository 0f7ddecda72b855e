// The plugin Qt loads from plugins/imageformats: it answers to the format
// key "pngfilter" (QImageReader(path, "pngfilter")), and to "png" and to PNG
// files found by their contents only when the process prefers it
// (preference.h).
#pragma once

#include <QImageIOPlugin>

namespace pngfilter_qt {

class Plugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pngfilter.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};

}  // namespace pngfilter_qt
