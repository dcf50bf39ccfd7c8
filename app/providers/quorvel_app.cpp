#include "providers/quorvel_app.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>

#include "platform/system_theme.h"
#include "providers/app_theme.h"
#include "providers/language_controller.h"
#include "providers/render_backend.h"
#include "providers/test_hook.h"

namespace quorvel {

QuorvelApp::QuorvelApp(AppContainer::Options options, QObject* parent)
    : QObject(parent), container_(std::make_unique<AppContainer>(std::move(options))) {}

QuorvelApp::~QuorvelApp() {
    // The window and its screens go before the objects they bind to.
    language_.reset();
    engine_.reset();
}

bool QuorvelApp::start() {
    // Every window of the app (and the task bar, the window switcher) shows the logo.
    QGuiApplication::setWindowIcon(
        QIcon(QStringLiteral(":/Quorvel/assets/branding/quorvel_logo.png")));
    systemTheme_ = std::make_unique<SystemTheme>();
    theme_ = std::make_unique<AppTheme>(container_->themeMode(), systemTheme_.get());
    engine_ = std::make_unique<QQmlApplicationEngine>();
    adaptStyleToRenderer(*engine_);
    language_ = std::make_unique<LanguageController>(container_->appLocale(), engine_.get());

    engine_->setInitialProperties({
        {QStringLiteral("app"), QVariant::fromValue(container_.get())},
        {QStringLiteral("theme"), QVariant::fromValue(theme_.get())},
        {QStringLiteral("language"), QVariant::fromValue(language_.get())},
    });
    engine_->load(QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/Main.qml")));
    const auto roots = engine_->rootObjects();
    if (roots.isEmpty()) return false;
    window_ = qobject_cast<QQuickWindow*>(roots.first());
    if (!window_) return false;
    // The root is created hidden; by now the home screen is complete, so the first frame
    // shown is the finished screen rather than an empty window.
    window_->show();
#ifdef QUORVEL_TEST_HOOKS
    TestHook::startFromEnvironment(engine_.get(), window_, container_.get());
#endif
    return true;
}

}  // namespace quorvel
