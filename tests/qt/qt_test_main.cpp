// The plugin's tests run inside a QGuiApplication on the offscreen platform,
// with the built plugin and module, unless QT_QPA_PLATFORM, QT_PLUGIN_PATH
// or PNGFILTER_MODULE say otherwise.
#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

void Default(const char *name, const QByteArray &value) {
    if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

}  // namespace

int main(int argc, char **argv) {
    Default("QT_QPA_PLATFORM", "offscreen");
    Default("QT_PLUGIN_PATH", PNGFILTER_QT_PLUGIN_BUILD_DIR);
    Default("PNGFILTER_MODULE", PNGFILTER_MODULE_PATH);
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
