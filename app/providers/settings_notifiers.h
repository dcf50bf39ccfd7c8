// The four user preferences as observable values that write through to the settings table.
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvel {

class AppDatabase;

// Shared behaviour: the default at once, then the stored value when the load finishes. A value
// set before the load finishes is kept (the load then leaves it alone). Lives on the UI thread.
class SettingNotifier : public QObject {
    Q_OBJECT
public:
    SettingNotifier(AppDatabase* db, QString key, QObject* parent);
    bool loaded() const { return loaded_; }

signals:
    void loadedChanged();

protected:
    // Called with the stored text when a row exists. May throw to reject the text (the
    // default then stays).
    virtual void applyStored(const QString& text) = 0;
    // Writes the text; the in-memory value must already be set by the caller.
    QCoro::Task<> store(QString text);
    void startLoad();

private:
    QCoro::Task<> load();

    AppDatabase* db_;
    QString key_;
    bool loaded_ = false;
    bool changedLocally_ = false;
};

class ThemeModeNotifier : public SettingNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
public:
    enum class Mode { system, light, dark };
    Q_ENUM(Mode)

    explicit ThemeModeNotifier(AppDatabase* db, QObject* parent = nullptr);
    Mode mode() const { return mode_; }
    QCoro::Task<> setMode(Mode mode);
    Q_INVOKABLE void choose(quorvel::ThemeModeNotifier::Mode mode) { setMode(mode); }

    static QString storedText(Mode mode);

signals:
    void modeChanged();

protected:
    void applyStored(const QString& text) override;

private:
    Mode mode_ = Mode::system;
};

// Absent (empty languageCode) means: follow the operating system.
class AppLocaleNotifier : public SettingNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY localeChanged)
public:
    explicit AppLocaleNotifier(AppDatabase* db, QObject* parent = nullptr);
    const std::optional<QString>& locale() const { return locale_; }
    QString languageCode() const { return locale_.value_or(QString()); }
    QCoro::Task<> setLocale(std::optional<QString> languageCode);
    // "" chooses System.
    Q_INVOKABLE void choose(const QString& languageCode);

signals:
    void localeChanged();

protected:
    void applyStored(const QString& text) override;

private:
    std::optional<QString> locale_;
};

// A preference stored as "true"/"false"; only exactly "true" reads as true.
class BoolSettingNotifier : public SettingNotifier {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
public:
    BoolSettingNotifier(AppDatabase* db, QString key, QObject* parent);
    bool enabled() const { return enabled_; }
    QCoro::Task<> setEnabled(bool enabled);
    Q_INVOKABLE void choose(bool enabled) { setEnabled(enabled); }

signals:
    void enabledChanged();

protected:
    void applyStored(const QString& text) override;

private:
    bool enabled_ = false;
};

class IdleViewOnlyNotifier : public BoolSettingNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
public:
    explicit IdleViewOnlyNotifier(AppDatabase* db, QObject* parent = nullptr)
        : BoolSettingNotifier(db, QStringLiteral("idle_view_only"), parent) {}
};

class LanDiscoveryNotifier : public BoolSettingNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
public:
    explicit LanDiscoveryNotifier(AppDatabase* db, QObject* parent = nullptr)
        : BoolSettingNotifier(db, QStringLiteral("lan_discovery"), parent) {}
};

}  // namespace quorvel
