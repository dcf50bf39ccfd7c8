// This installation's identity: device id, permanent nine-digit code, host key and presence
// token. Created on first use and kept in the settings table.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvel {

class AppDatabase;

// Lives on the UI thread; keeps an in-memory copy of each value once read.
class DeviceIdentity : public QObject {
    Q_OBJECT
public:
    explicit DeviceIdentity(AppDatabase* db, QObject* parent = nullptr);

    QCoro::Task<QString> getOrCreate();  // the device id (UUID v4, lower case)
    QCoro::Task<QString> hostCode();
    QCoro::Task<QString> hostKey();
    QCoro::Task<QString> presenceToken();
    // Replaces code, host key and presence token (stored in that order); keeps the device id.
    QCoro::Task<QString> resetHostCode();

    // Nine decimal digits, never a leading zero.
    static QString generateSessionCode();
    // The computer's network host name.
    static QString localDeviceName();

signals:
    void hostCodeChanged(const QString& code);

private:
    QCoro::Task<QString> valueFor(const char* key, std::optional<QString>& cache,
                                  QString (*make)());

    AppDatabase* db_;
    std::optional<QString> deviceId_;
    std::optional<QString> hostCode_;
    std::optional<QString> hostKey_;
    std::optional<QString> presenceToken_;
};

}  // namespace quorvel
