// Reading through Qt in the plugin's tests: Qt's own PNG handler ("png") is
// the expectation, the plugin ("pngfilter") what is tested.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qttest {

struct ReadResult {
    bool ok = false;
    QImage image;
    QString error;  // QImageReader::errorString() on failure
};

ReadResult ReadFile(const QString &path, const QByteArray &format, QSize scaled = QSize());
ReadResult ReadBytes(const QByteArray &bytes, const QByteArray &format, QSize scaled = QSize());

// Every pixel as 8-bit red, green, blue, alpha: the image converted to
// 16-bit RGBA without premultiplying, each sample's high byte. An 8-bit
// image gives its samples, a 16-bit one the high bytes of its samples,
// which is what the plugin's 8-bit pixels hold. A pixel of alpha 0 has
// no colour: it counts as 0, 0, 0, 0.
std::vector<uint8_t> CommonPixels(const QImage &image);

// The image as libpng gives it, 8-bit RGBA: palette and transparent colour
// expanded to alpha, 16-bit samples cut to their high byte. For valid files
// that Qt's own handler misreads (a damaged one would leak a row buffer).
QImage LibpngImage(const QByteArray &png);

// "" when equal, else where the first pixel differs and how.
std::string FirstDifference(const QImage &expected, const QImage &actual);
// The largest difference of one sample, both converted to 8-bit ARGB
// premultiplied; -1 when the sizes differ.
int LargestDifference(const QImage &expected, const QImage &actual);

QMap<QString, QString> Texts(const QImage &image);

// A device that cannot seek, over bytes: a pipe or a socket to the reader.
class SequentialBytes final : public QIODevice {
public:
    explicit SequentialBytes(QByteArray bytes);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 size) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

// The warnings of the plugin's logging category while it lives.
class PluginWarnings {
public:
    PluginWarnings();
    ~PluginWarnings();
    QStringList messages() const;
};

std::string Std(const QString &text);

}  // namespace qttest

// gtest shows QString values as text.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}
