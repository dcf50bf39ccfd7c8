// The session feature tests need a GUI application (the platform clipboard) on the X display
// of with-xvfb.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "platform/sanitizer_support.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    quorvel::sanitizer::keepGraphicsDriversLoaded();
    return result;
}
