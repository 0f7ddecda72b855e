// The plugin's tests run inside a QGuiApplication on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise; QT_PLUGIN_PATH names the folder of
// the built plugin (ctest sets both).
#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
