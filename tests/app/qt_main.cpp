// GoogleTest entry for tests that need a Qt application object (event loop, coroutines).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {
// The graphics driver a GL context loaded is unloaded when the last context goes; the blocks it
// still points to from its own data then look leaked, reported from an unknown module. Kept
// loaded to the end, they stay reachable as they are in the app.
void keepGraphicsDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* path = info->dlpi_name;
            if (path && std::strstr(path, "/dri/"))
                dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
}  // namespace
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests without a display still get an application object.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    keepGraphicsDriversLoaded();
#endif
    return result;
}
