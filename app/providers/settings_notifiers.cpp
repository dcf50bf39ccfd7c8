/*
 * Implements the load-then-write-through behaviour of the setting notifiers. Each concrete
 * notifier's constructor calls startLoad, which starts a read of its row that nobody awaits. Each
 * setter first updates the in-memory value and emits its change signal, then calls store. store
 * sets changedLocally_, so a read that finishes after a local change leaves the value alone,
 * though it still marks the notifier loaded. Subclasses turn stored text into values through
 * applyStored, which may throw to keep the default.
 */
#include "providers/settings_notifiers.h"

#include <QPointer>
#include <QTimer>

#include "models/errors.h"
#include "services/storage/app_database.h"

namespace quorvel {

SettingNotifier::SettingNotifier(AppDatabase* db, QString key, QObject* parent)
    : QObject(parent), db_(db), key_(std::move(key)) {}

void SettingNotifier::startLoad() {
    // Not awaited: the default is the value until the stored one arrives.
    load();
}

// The QPointer detects that the notifier was destroyed while the read was suspended; in that case
// the coroutine returns before applying a value or emitting.
QCoro::Task<> SettingNotifier::load() {
    QPointer<SettingNotifier> self(this);
    std::optional<QString> text;
    try {
        text = co_await db_->getSetting(key_);
    } catch (const std::exception& e) {
        qWarning("could not read setting %s: %s", qPrintable(key_), e.what());
    }
    if (!self) co_return;
    // A missing row and a failed read both leave text empty, and a value set locally wins, so
    // applyStored is skipped in all three cases. loaded_ still becomes true, so a read error also
    // ends the loading state.
    if (text && !changedLocally_) {
        try {
            applyStored(*text);
        } catch (const std::exception&) {
            // An unknown stored text keeps the default.
        }
    }
    loaded_ = true;
    emit loadedChanged();
}

// The flag is set before the write is awaited, so a load that resumes while the write is still
// pending already sees the local change.
QCoro::Task<> SettingNotifier::store(QString text) {
    changedLocally_ = true;
    co_await db_->setSetting(key_, text);
}

ThemeModeNotifier::ThemeModeNotifier(AppDatabase* db, QObject* parent)
    : SettingNotifier(db, QStringLiteral("theme_mode"), parent) {
    startLoad();
}

// applyStored matches stored text against this same function, so writing and reading use one set
// of texts.
QString ThemeModeNotifier::storedText(Mode mode) {
    switch (mode) {
        case Mode::system:
            return QStringLiteral("system");
        case Mode::light:
            return QStringLiteral("light");
        case Mode::dark:
            return QStringLiteral("dark");
    }
    Q_UNREACHABLE();
    return {};
}

// This is a linear match over the three modes: "dark" sets Mode::dark and emits once, while "Dark"
// matches nothing and throws, which load catches so the default stays.
void ThemeModeNotifier::applyStored(const QString& text) {
    for (Mode m : {Mode::system, Mode::light, Mode::dark}) {
        if (text == storedText(m)) {
            if (mode_ != m) {
                mode_ = m;
                emit modeChanged();
            }
            return;
        }
    }
    throw ArgumentError(QStringLiteral("unknown theme mode: ") + text);
}

// The value and signal change at once, before the write, and the write happens even when the mode
// is unchanged.
QCoro::Task<> ThemeModeNotifier::setMode(Mode mode) {
    if (mode_ != mode) {
        mode_ = mode;
        emit modeChanged();
    }
    co_await store(storedText(mode));
}

AppLocaleNotifier::AppLocaleNotifier(AppDatabase* db, QObject* parent)
    : SettingNotifier(db, QStringLiteral("locale"), parent) {
    startLoad();
}

// Only the exact text "system" maps to no locale; any other text, an empty one included, is kept
// as a language code.
void AppLocaleNotifier::applyStored(const QString& text) {
    std::optional<QString> next;
    if (text != QLatin1String("system")) next = text;
    if (next != locale_) {
        locale_ = next;
        emit localeChanged();
    }
}

// Absent is written as "system", so setLocale(nullopt) followed by a later load reads back as
// nullopt.
QCoro::Task<> AppLocaleNotifier::setLocale(std::optional<QString> languageCode) {
    if (languageCode != locale_) {
        locale_ = languageCode;
        emit localeChanged();
    }
    co_await store(languageCode.value_or(QStringLiteral("system")));
}

// An empty code from QML becomes nullopt; the returned task is not awaited.
void AppLocaleNotifier::choose(const QString& languageCode) {
    setLocale(languageCode.isEmpty() ? std::nullopt : std::optional<QString>(languageCode));
}

BoolSettingNotifier::BoolSettingNotifier(AppDatabase* db, QString key, QObject* parent)
    : SettingNotifier(db, std::move(key), parent) {
    startLoad();
}

// Any text other than exactly "true", such as "TRUE" or "1", reads as false, so this override
// never rejects a stored row.
void BoolSettingNotifier::applyStored(const QString& text) {
    const bool next = text == QLatin1String("true");
    if (next != enabled_) {
        enabled_ = next;
        emit enabledChanged();
    }
}

QCoro::Task<> BoolSettingNotifier::setEnabled(bool enabled) {
    if (enabled != enabled_) {
        enabled_ = enabled;
        emit enabledChanged();
    }
    co_await store(enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace quorvel
