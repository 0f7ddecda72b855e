// A minimal Qt viewer for the window test: shows IMAGE, read through the
// plugin, on a grey window, takes the window's picture from the screen and
// compares it with what painting Qt's own decoding of the same file gives.
//
//   window_viewer IMAGE SCREENSHOT.png
//
// Exits 0 when the screen shows the image (the screenshot is written either
// way), 1 when it does not, 2 when the image cannot be read, 3 when no
// picture came within the time limit.
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kMargin = 20;
const QColor kBackground(0x80, 0x80, 0x80);

QImage Composed(const QImage &image) {
    QImage composed(image.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_RGB32);
    composed.fill(kBackground);
    QPainter painter(&composed);
    painter.drawImage(kMargin, kMargin, image);
    return composed;
}

class Viewer final : public QRasterWindow {
public:
    explicit Viewer(QImage image) : image_(std::move(image)) {
        resize(image_.size() + QSize(2 * kMargin, 2 * kMargin));
        setTitle(QStringLiteral("pngfilter"));
    }
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), kBackground);
        painter.drawImage(kMargin, kMargin, image_);
        painted = true;
    }

private:
    QImage image_;
};

}  // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_viewer IMAGE SCREENSHOT.png\n");
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "pngfilter");
    const QImage image = reader.read();
    const QImage stock = QImageReader(QString::fromLocal8Bit(argv[1]), "png").read();
    if (image.isNull() || stock.isNull()) {
        std::fprintf(stderr, "window_viewer: %s cannot be read\n", argv[1]);
        return 2;
    }
    const QImage expected = Composed(stock);
    Viewer viewer(image);
    viewer.show();

    int status = 3;
    QImage shot;
    QTimer poll;
    // The X server may show the window a little after the first paint:
    // look until the picture matches or the time is up.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!viewer.painted || !viewer.isExposed()) return;
        shot = viewer.screen()
                   ->grabWindow(viewer.winId())
                   .toImage()
                   .convertToFormat(QImage::Format_RGB32);
        if (shot == expected) {
            status = 0;
            app.quit();
        }
    });
    poll.start(100);
    QTimer::singleShot(10000, &app, [&] { app.quit(); });
    app.exec();
    if (!shot.isNull()) shot.save(QString::fromLocal8Bit(argv[2]), "png");
    if (status != 0 && !shot.isNull()) {
        status = 1;
        std::fprintf(stderr,
                     "window_viewer: the screen shows %dx%d pixels unlike the image (%dx%d)\n",
                     shot.width(), shot.height(), expected.width(), expected.height());
        for (int y = 0; y < std::min(shot.height(), expected.height()); ++y)
            for (int x = 0; x < std::min(shot.width(), expected.width()); ++x)
                if (shot.pixel(x, y) != expected.pixel(x, y)) {
                    std::fprintf(stderr,
                                 "first difference at (%d, %d): #%08x on screen, #%08x expected\n",
                                 x, y, shot.pixel(x, y), expected.pixel(x, y));
                    return status;
                }
    }
    if (status == 3) std::fprintf(stderr, "window_viewer: the window was not shown within 10 s\n");
    return status;
}
