/*
 * Picks the interface language and swaps Qt translators to match it. resolve cuts each tag down to
 * its language subtag and makes it canonical. It then takes the setting if that is supported,
 * otherwise the first supported system preference. apply runs at construction and on every
 * locale-setting change. It replaces both translators, sets the default QLocale, re-translates QML
 * and emits languageChanged.
 */
#include "providers/language_controller.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>

#include "providers/settings_notifiers.h"

namespace quorvel {

QString LanguageController::canonicalLanguage(const QString& code) {
    // Deprecated language subtags and their preferred values.
    static const QHash<QString, QString> replaced{
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    // Lower-casing first makes "IW" map to "he"; codes not in the table come back lower-cased.
    const QString lower = code.toLower();
    return replaced.value(lower, lower);
}

QString LanguageController::resolve(const std::optional<QString>& setting,
                                    const QStringList& preferred) {
    // "en-GB" gives "en", "bn_BD" gives "bn", and "iw-IL" gives "he", which is not supported.
    auto languageOf = [](const QString& tag) {
        return canonicalLanguage(
            tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0));
    };
    if (setting) {
        const QString lang = languageOf(*setting);
        if (kSupported.contains(lang)) return lang;
    }
    for (const QString& tag : preferred) {
        const QString lang = languageOf(tag);
        if (kSupported.contains(lang)) return lang;
    }
    // With no setting and no usable preference, this yields "bn".
    return kSupported.first();
}

LanguageController::LanguageController(AppLocaleNotifier* setting, QQmlEngine* engine,
                                       QObject* parent)
    : QObject(parent), setting_(setting), engine_(engine) {
    connect(setting_, &AppLocaleNotifier::localeChanged, this, &LanguageController::apply);
    // language_ starts empty, so this first call always installs translators.
    apply();
}

LanguageController::~LanguageController() {
    // QCoreApplication keeps raw pointers to installed translators, so they are removed before the
    // unique_ptrs free them.
    if (appTexts_) QCoreApplication::removeTranslator(appTexts_.get());
    if (toolkitTexts_) QCoreApplication::removeTranslator(toolkitTexts_.get());
}

void LanguageController::apply() {
    const QString next = resolve(setting_->locale(), QLocale::system().uiLanguages());
    if (next == language_) return;
    language_ = next;

    // Removal comes before reset for the same reason: the application must not keep a pointer to a
    // freed translator.
    if (appTexts_) QCoreApplication::removeTranslator(appTexts_.get());
    if (toolkitTexts_) QCoreApplication::removeTranslator(toolkitTexts_.get());
    appTexts_.reset();
    toolkitTexts_.reset();

    const QLocale locale(language_);
    QLocale::setDefault(locale);
    // English is the source language of our texts; Bengali comes from the compiled .ts.
    if (language_ != QLatin1String("en")) {
        auto app = std::make_unique<QTranslator>();
        // If no matching file is found under :/i18n, no app translator is installed and texts stay
        // in English.
        if (app->load(locale, QStringLiteral("quorvel"), QStringLiteral("_"),
                      QStringLiteral(":/i18n"))) {
            QCoreApplication::installTranslator(app.get());
            appTexts_ = std::move(app);
        }
    }
    // The toolkit's own texts, where Qt ships them for this language.
    auto toolkit = std::make_unique<QTranslator>();
    if (toolkit->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(toolkit.get());
        toolkitTexts_ = std::move(toolkit);
    }
    // Makes QML re-evaluate its translated string bindings in the new language.
    if (engine_) engine_->retranslate();
    emit languageChanged();
}

}  // namespace quorvel
