// The app's root: the container, the theme and the language, and the QML root window with the
// home screen. The host program creates one and runs the event loop.
#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <memory>

#include "providers/app_container.h"

class QQuickWindow;

namespace quorvel {

class AppTheme;
class LanguageController;
class SystemTheme;

class QuorvelApp : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTitle = "Quorvel";

    explicit QuorvelApp(AppContainer::Options options = {}, QObject* parent = nullptr);
    ~QuorvelApp() override;

    // Builds the root window (hidden) and shows it once its first screen is complete.
    // False when the QML root could not be created.
    bool start();

    AppContainer* container() const { return container_.get(); }
    QQuickWindow* window() const { return window_; }
    QQmlApplicationEngine* engine() const { return engine_.get(); }

private:
    // Destroyed bottom-up: the QML engine first, the container (and so the database) last.
    std::unique_ptr<AppContainer> container_;
    std::unique_ptr<SystemTheme> systemTheme_;
    std::unique_ptr<AppTheme> theme_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<LanguageController> language_;
    QQuickWindow* window_ = nullptr;
};

}  // namespace quorvel
