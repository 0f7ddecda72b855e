/*
 * Lets Qt read a PNG image through the decoder. Each device moves through a small set of states:
 * new, header read, then done or failed. EnsureHeader makes the first step on demand, for read as
 * well as for the options that need the header. read then decodes the image whole or shrinks it
 * row by row, applies the stored facts and ends in the done state. Failures inside these steps go
 * through Fail, which logs one sentence and blocks further reading until the device changes.
 */
#include "handler.h"

#include <QFile>
#include <QLoggingCategory>
#include <QVariant>
#include <climits>

#include "downscaled_rows.h"
#include "pixel_layout.h"
#include "stored_facts.h"

Q_LOGGING_CATEGORY(lcPngfilter, "pngfilter.qt")

namespace pngfilter_qt {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";

QString SourceName(QIODevice *device) {
    if (auto *file = qobject_cast<QFile *>(device); file != nullptr && !file->fileName().isEmpty())
        return file->fileName();
    return QStringLiteral("the PNG data");
}

}  // namespace

Handler::Handler() = default;

Handler::~Handler() {
    pngfilter_decoder_free(decoder_);
}

// peek leaves the device's position alone, so the decoder still starts at the signature. A device
// with fewer than 8 bytes compares unequal.
bool Handler::HasSignature(QIODevice *device) {
    return device != nullptr && device->peek(8) == QByteArray(kSignature, 8);
}

// Changes no state, even for a device not yet attached. Once the header is read the device may
// have moved past the signature, so the state answers instead. After one image the answer is
// false, which ends a caller's loop over images.
bool Handler::canRead() const {
    if (device() != attached_) return HasSignature(device());
    switch (state_) {
        case State::kHeader: return true;
        case State::kNew: return HasSignature(device());
        case State::kDone:
        case State::kFailed: return false;
    }
    return false;
}

// True when header_ is valid for the current device, which includes the done state, so the size
// can still be asked after reading. A failed device returns false at once and is not tried or
// logged again.
bool Handler::EnsureHeader() const {
    if (device() != attached_) {
        // A new device (QImageIOHandler::setDevice cannot be overridden).
        attached_ = device();
        state_ = State::kNew;
    }
    if (state_ != State::kNew) return state_ == State::kHeader || state_ == State::kDone;
    if (attached_ == nullptr) return false;
    // Made on first use, then kept for later devices until the destructor. Without a decoder there
    // is no message to ask for, so Fail gets a sentence.
    if (decoder_ == nullptr && (decoder_ = pngfilter_decoder_new()) == nullptr)
        return Fail(QStringLiteral("there is not enough memory to start decoding it"));
    if (source_.Attach(attached_, decoder_) != 0 ||
        pngfilter_decoder_read_header(decoder_, &header_) != 0)
        return Fail();
    // Makes the casts of width and height to int in the rest of the class lossless.
    if (header_.width > uint32_t(INT_MAX) || header_.height > uint32_t(INT_MAX))
        return Fail(QStringLiteral("its image of %1 × %2 pixels is larger than a QImage can be")
                        .arg(header_.width)
                        .arg(header_.height));
    state_ = State::kHeader;
    return true;
}

// An empty sentence means the decoder's own message, so callers may pass nothing only when a
// decoder exists. Returns false so that they can write return Fail().
bool Handler::Fail(const QString &sentence) const {
    state_ = State::kFailed;
    QString cause =
        sentence.isEmpty() ? QString::fromUtf8(pngfilter_decoder_message(decoder_)) : sentence;
    // The library names the source as it knows it; the file's name replaces that.
    for (const char *source :
         {"the PNG image of the read callback: ", "the PNG image in memory: "}) {
        if (cause.startsWith(QLatin1String(source))) cause.remove(0, qsizetype(qstrlen(source)));
    }
    qCWarning(lcPngfilter, "%s: %s", qUtf8Printable(SourceName(attached_)), qUtf8Printable(cause));
    return false;
}

bool Handler::read(QImage *image) {
    // EnsureHeader is also true after a finished read, so the state is tested too: one image per
    // device.
    if (!EnsureHeader() || state_ != State::kHeader) return false;
    const QSize size(int(header_.width), int(header_.height));
    bool decoded;
    // DownscaledRows needs a target that is not empty and no larger in either direction. From 4000
    // × 3000, a size of 400 × 300 is shrunk row by row, while 400 × 3500 is decoded whole and
    // scaled afterwards.
    if (scaled_size_.isValid() && scaled_size_ != size && !scaled_size_.isEmpty() &&
        scaled_size_.width() <= size.width() && scaled_size_.height() <= size.height()) {
        decoded = DecodeDownscaled(image);
    } else {
        decoded = DecodeWhole(image);
        // Larger, or empty: as Qt's own handler scales.
        if (decoded && scaled_size_.isValid() && scaled_size_ != size)
            *image = image->scaled(scaled_size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!decoded) return false;
    const pngfilter_facts *facts = nullptr;
    // The result code is ignored because the pixels are already decoded; the pointer alone decides
    // whether there are facts to apply.
    pngfilter_decoder_facts(decoder_, &facts);  // what was read, even from a damaged tail
    if (facts != nullptr) ApplyFacts(*facts, image);
    state_ = State::kDone;
    return true;
}

// Decodes into a local image, so the caller's stays as it was on failure.
bool Handler::DecodeWhole(QImage *image) {
    const PixelLayout layout = ChooseLayout(header_);
    QImage decoded;
    if (!allocateImage(QSize(int(header_.width), int(header_.height)), layout.image, &decoded))
        return Fail(
            QStringLiteral(
                "its image of %1 × %2 pixels needs more memory than Qt allows for one image "
                "(QImageReader::setAllocationLimit) or than is free")
                .arg(header_.width)
                .arg(header_.height));
    // Passes the image's real row stride, since QImage may pad rows beyond width times pixel size.
    if (pngfilter_decoder_decode(decoder_, layout.decode, decoded.bits(),
                                 size_t(decoded.bytesPerLine()),
                                 size_t(decoded.sizeInBytes())) != 0)
        return Fail();
    *image = std::move(decoded);
    return true;
}

bool Handler::DecodeDownscaled(QImage *image) {
    const PixelLayout layout = ChooseLayout(header_);
    const bool grey = layout.decode == PNGFILTER_FORMAT_GRAY8;
    QImage target;
    if (!allocateImage(scaled_size_, layout.image, &target))
        return Fail(QStringLiteral("its image scaled to %1 × %2 pixels needs more memory than "
                                   "Qt allows for one image or than is free")
                        .arg(scaled_size_.width())
                        .arg(scaled_size_.height()));
    // Holds a pointer to target, so target may be moved out only after the last row has been
    // added.
    DownscaledRows rows(header_.width, header_.height, grey ? 1 : 4, &target);
    auto add_row = [](void *user, uint32_t y, const unsigned char *row, size_t) {
        static_cast<DownscaledRows *>(user)->AddRow(y, row);
        return 0;
    };
    // DownscaledRows takes 1 or 4 channels, so everything but grey arrives as RGBA whatever the
    // layout's own decode format is.
    if (pngfilter_decoder_decode_rows(
            decoder_, grey ? PNGFILTER_FORMAT_GRAY8 : PNGFILTER_FORMAT_RGBA8, add_row, &rows) != 0)
        return Fail();
    *image = std::move(target);
    return true;
}

// Size, ImageFormat and Description may read the header and so move the device; ScaledSize only
// returns what was set.
QVariant Handler::option(ImageOption option) const {
    switch (option) {
        case Size:
            if (!EnsureHeader()) return {};
            return QSize(int(header_.width), int(header_.height));
        case ImageFormat:
            if (!EnsureHeader()) return {};
            return QVariant::fromValue(ChooseLayout(header_).image);
        case ScaledSize: return scaled_size_;
        case Description: {
            if (!EnsureHeader()) return {};
            const pngfilter_facts *facts = nullptr;
            pngfilter_decoder_facts(decoder_, &facts);
            return facts != nullptr ? TextDescription(*facts) : QString();
        }
        default: return {};
    }
}

void Handler::setOption(ImageOption option, const QVariant &value) {
    // A value that is no size becomes an invalid QSize, which read takes as no scaling. The size
    // stays set for later devices.
    if (option == ScaledSize) scaled_size_ = value.toSize();
}

// Must list the same options as the switch in option().
bool Handler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ScaledSize || option == Description;
}

}  // namespace pngfilter_qt
