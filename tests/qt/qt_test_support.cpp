/*
 * Reads images through QImageReader and turns them into forms the tests can compare. ReadFile and
 * ReadBytes both end in Read, which gives an image or an error text. FirstDifference compares two
 * images through CommonPixels, LargestDifference through premultiplied bytes, and LibpngImage
 * decodes the same bytes with libpng directly. PluginWarnings collects log messages through a
 * process-wide handler, so its state sits in globals behind a mutex.
 */
#include "qt_test_support.h"

#include <png.h>

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qttest {
namespace {

ReadResult Read(QImageReader &reader, QSize scaled) {
    // A default QSize is -1 by -1 and so invalid: the image is then read at its own size.
    if (scaled.isValid()) reader.setScaledSize(scaled);
    ReadResult result;
    result.ok = reader.read(&result.image);
    if (!result.ok) result.error = reader.errorString();
    return result;
}

QMutex warnings_mutex;
QStringList *warnings = nullptr;
QtMessageHandler previous_handler = nullptr;

// Takes messages of the category at every level, since type is not checked, and keeps them from
// the previous handler. The inner block releases the mutex before passing other messages on, so a
// previous handler that logs does not deadlock on it.
void CollectWarning(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    {
        QMutexLocker lock(&warnings_mutex);
        if (warnings != nullptr && context.category != nullptr &&
            qstrcmp(context.category, "pngfilter.qt") == 0) {
            warnings->append(message);
            return;
        }
    }
    if (previous_handler != nullptr) previous_handler(type, context, message);
}

}  // namespace

ReadResult ReadFile(const QString &path, const QByteArray &format, QSize scaled) {
    QImageReader reader(path, format);
    return Read(reader, scaled);
}

ReadResult ReadBytes(const QByteArray &bytes, const QByteArray &format, QSize scaled) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return Read(reader, scaled);
}

std::vector<uint8_t> CommonPixels(const QImage &image) {
    const QImage wide = image.convertToFormat(QImage::Format_RGBA64);
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(wide.width()) * size_t(wide.height()) * 4);
    for (int y = 0; y < wide.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgba64 *>(wide.constScanLine(y));
        for (int x = 0; x < wide.width(); ++x) {
            // Decided on the high byte: a 16-bit alpha of 0x00ff counts as 0, and its colour is
            // dropped too.
            const bool seen = (row[x].alpha() >> 8) != 0;
            pixels.push_back(seen ? uint8_t(row[x].red() >> 8) : 0);
            pixels.push_back(seen ? uint8_t(row[x].green() >> 8) : 0);
            pixels.push_back(seen ? uint8_t(row[x].blue() >> 8) : 0);
            pixels.push_back(uint8_t(row[x].alpha() >> 8));
        }
    }
    return pixels;
}

QImage LibpngImage(const QByteArray &png) {
    // Not libpng's simplified interface: it converts 16-bit samples as
    // linear light, where these cut them.
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    struct Input {
        const QByteArray *bytes;
        qsizetype at = 0;
    } input{&png};
    QImage result;
    // libpng reports errors by jumping back here with a nonzero value. The block is then skipped
    // and result, set only after the last row is read, is returned as a null image.
    if (setjmp(png_jmpbuf(read)) == 0) {
        png_set_read_fn(read, &input, [](png_structp p, png_bytep out, size_t n) {
            auto *in = static_cast<Input *>(png_get_io_ptr(p));
            if (in->at + qsizetype(n) > in->bytes->size()) png_error(p, "cut short");
            memcpy(out, in->bytes->constData() + in->at, n);
            in->at += qsizetype(n);
        });
        png_read_info(read, info);
        png_set_expand(read);
        png_set_strip_16(read);
        png_set_gray_to_rgb(read);
        // Adds an opaque alpha only where the file has none, so every row has the four bytes per
        // pixel that Format_RGBA8888 needs.
        png_set_add_alpha(read, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling(read);
        png_read_update_info(read, info);
        QImage rows(int(png_get_image_width(read, info)), int(png_get_image_height(read, info)),
                    QImage::Format_RGBA8888);
        std::vector<png_bytep> pointers;
        for (int y = 0; y < rows.height(); ++y) pointers.push_back(rows.scanLine(y));
        png_read_image(read, pointers.data());
        result = rows;
    }
    png_destroy_read_struct(&read, &info, nullptr);
    return result;
}

std::string FirstDifference(const QImage &expected, const QImage &actual) {
    std::ostringstream out;
    if (expected.size() != actual.size()) {
        out << "size " << expected.width() << "x" << expected.height() << " expected, "
            << actual.width() << "x" << actual.height() << " read";
        return out.str();
    }
    const std::vector<uint8_t> a = CommonPixels(expected), b = CommonPixels(actual);
    // The sizes are equal by now, so both vectors have the same length and b needs no end of its
    // own. A mismatch at byte 37 of an image 4 wide is pixel 9, reported as (1, 2).
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin());
    if (ia == a.end()) return "";
    const size_t pixel = size_t(ia - a.begin()) / 4;
    const size_t width = size_t(expected.width());
    out << "pixel (" << pixel % width << ", " << pixel / width << "): RGBA";
    for (int c = 0; c < 4; ++c) out << " " << int(a[pixel * 4 + c]);
    out << " expected, RGBA";
    for (int c = 0; c < 4; ++c) out << " " << int(b[pixel * 4 + c]);
    out << " read";
    return out.str();
}

int LargestDifference(const QImage &expected, const QImage &actual) {
    if (expected.size() != actual.size()) return -1;
    // Premultiplied, a colour counts by its alpha: two pixels of alpha 0 are equal whatever their
    // colours.
    const QImage a = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *ra = a.constScanLine(y), *rb = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            largest = std::max(largest, std::abs(ra[i] - rb[i]));
    }
    return largest;
}

SequentialBytes::SequentialBytes(QByteArray bytes) : bytes_(std::move(bytes)) {
    open(QIODevice::ReadOnly);
}

qint64 SequentialBytes::bytesAvailable() const {
    // The base class counts what it has buffered, as after a peek. Those bytes are already past
    // at_ but not yet consumed by the caller.
    return bytes_.size() - at_ + QIODevice::bytesAvailable();
}

qint64 SequentialBytes::readData(char *data, qint64 size) {
    const qint64 n = std::min(size, bytes_.size() - at_);
    memcpy(data, bytes_.constData() + at_, size_t(n));
    at_ += n;
    return n;
}

QMap<QString, QString> Texts(const QImage &image) {
    QMap<QString, QString> texts;
    for (const QString &key : image.textKeys()) texts.insert(key, image.text(key));
    return texts;
}

// Only one may live at a time, as a second would overwrite the list and the previous handler. The
// list exists before the handler is installed.
PluginWarnings::PluginWarnings() {
    QMutexLocker lock(&warnings_mutex);
    warnings = new QStringList;
    previous_handler = qInstallMessageHandler(CollectWarning);
}

PluginWarnings::~PluginWarnings() {
    // Uninstalled before the list goes; a call still running on another thread finds either the
    // list under the lock or nullptr.
    qInstallMessageHandler(previous_handler);
    QMutexLocker lock(&warnings_mutex);
    delete warnings;
    warnings = nullptr;
}

QStringList PluginWarnings::messages() const {
    QMutexLocker lock(&warnings_mutex);
    return *warnings;
}

std::string Std(const QString &text) {
    return text.toStdString();
}

}  // namespace qttest
