#include "providers/render_backend.h"

#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickWindow>

#include <array>

Q_LOGGING_CATEGORY(lcRender, "quorvel.render")

namespace quorvel {

namespace {

#ifndef Q_OS_WIN
// The renderer string of a default OpenGL context, or empty when none can be made current.
QString openGlRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return {};
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    return renderer;
}
#endif

RenderBackendChoice apply(RenderBackend backend, QString reason) {
    if (backend == RenderBackend::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(lcRender).noquote() << (backend == RenderBackend::Software ? "software" : "hardware")
                               << "rendering:" << reason;
    return {backend, std::move(reason)};
}

// Serves the style's elevation effect from our own file, which shows its source without a shader.
class SoftwareStyleInterceptor : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl& url, DataType type) override {
        if (type != QmlFile) return url;
        if (url.path().endsWith(
                QLatin1String("QtQuick/Controls/Material/impl/ElevationEffect.qml")))
            return QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/SoftwareElevationEffect.qml"));
        return url;
    }
};

}  // namespace

bool usesSoftwareRenderer() {
    // The software renderer is a scene graph backend of its own; graphicsApi() keeps naming the
    // hardware interface it would otherwise use.
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software");
}

bool isSoftwareRasteriser(const QString& renderer) {
    static constexpr std::array kNames = {"llvmpipe",    "softpipe",
                                          "swrast",      "software rasterizer",
                                          "gdi generic", "basic render driver",
                                          "swr"};
    const QString lower = renderer.toLower();
    for (const char* name : kNames)
        if (lower.contains(QLatin1String(name))) return true;
    return false;
}

RenderBackendChoice chooseRenderBackend() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        const bool software = usesSoftwareRenderer();
        return {software ? RenderBackend::Software : RenderBackend::Hardware,
                QStringLiteral("Qt's settings")};
    }
    const QString forced = qEnvironmentVariable("QUORVEL_RENDERER").toLower();
    if (forced == QLatin1String("software"))
        return apply(RenderBackend::Software, QStringLiteral("QUORVEL_RENDERER"));
    if (forced == QLatin1String("gpu"))
        return apply(RenderBackend::Hardware, QStringLiteral("QUORVEL_RENDERER"));
#ifdef Q_OS_WIN
    // Qt Quick draws through Direct3D here, which falls back to its own software adapter; an
    // OpenGL probe would not tell whether Direct3D has a device.
    return apply(RenderBackend::Hardware, QStringLiteral("Direct3D"));
#else
    const QString renderer = openGlRenderer();
    if (renderer.isEmpty())
        return apply(RenderBackend::Software, QStringLiteral("no OpenGL context"));
    return apply(isSoftwareRasteriser(renderer) ? RenderBackend::Software : RenderBackend::Hardware,
                 renderer);
#endif
}

void adaptStyleToRenderer(QQmlEngine& engine) {
    if (!usesSoftwareRenderer()) return;
    auto* interceptor = new SoftwareStyleInterceptor;
    engine.addUrlInterceptor(interceptor);
    QObject::connect(&engine, &QObject::destroyed, [interceptor] { delete interceptor; });
}

}  // namespace quorvel
