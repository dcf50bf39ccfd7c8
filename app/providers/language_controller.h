// Chooses the language of the interface (Bengali or English) from the locale setting and the
// operating system's preferred languages, and installs its texts, live.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <optional>

class QQmlEngine;

namespace quorvel {

class AppLocaleNotifier;

class LanguageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app root")
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)

public:
    // In the order the app lists them.
    static inline const QStringList kSupported{QStringLiteral("bn"), QStringLiteral("en")};

    // engine may be null (then nothing is re-translated in QML).
    LanguageController(AppLocaleNotifier* setting, QQmlEngine* engine, QObject* parent = nullptr);
    ~LanguageController() override;

    QString languageCode() const { return language_; }

    // The setting wins; with System, the first preferred language that is Bengali or English
    // (any region); with none of them, the first supported language.
    static QString resolve(const std::optional<QString>& setting, const QStringList& preferred);
    // Replaces deprecated ISO 639 codes by their current ones ("iw" -> "he", "in" -> "id").
    static QString canonicalLanguage(const QString& code);

signals:
    void languageChanged();

private:
    void apply();

    AppLocaleNotifier* setting_;
    QQmlEngine* engine_;
    QString language_;
    std::unique_ptr<QTranslator> appTexts_;
    std::unique_ptr<QTranslator> toolkitTexts_;
};

}  // namespace quorvel
