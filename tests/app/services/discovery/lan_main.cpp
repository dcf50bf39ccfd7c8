// GoogleTest entry for the local-network tests: the process takes a network namespace of its
// own before anything else runs (no thread may exist yet), then builds the test network.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>

#include "app/services/discovery/lan_network.h"
#include "platform/sanitizer_support.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const QString noNamespace = quorvel::test::LanNetwork::enterOwnNamespace();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (noNamespace.isEmpty()) {
        const QString failure = quorvel::test::LanNetwork::start();
        if (!failure.isEmpty())
            fprintf(stderr, "local test network not available: %s\n", qPrintable(failure));
    }
    if (!quorvel::test::LanNetwork::instance()) {
        // No avahi daemon of the machine's own is ever reached from a test.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-no-system-bus");
    }
    if (!noNamespace.isEmpty()) {
        quorvel::test::LanNetwork::setUnavailable(noNamespace);
        fprintf(stderr, "local test network not available: %s\n", qPrintable(noNamespace));
    }
    const int result = RUN_ALL_TESTS();
    quorvel::test::LanNetwork::stop();
    quorvel::sanitizer::keepGraphicsDriversLoaded();
    return result;
}
