// GoogleTest entry for tests that need a Qt application object (event loop, coroutines).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>

#include "platform/sanitizer_support.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests without a display still get an application object.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int result = RUN_ALL_TESTS();
    quorvel::sanitizer::keepGraphicsDriversLoaded();
    return result;
}
