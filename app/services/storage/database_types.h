// Row types of the local database. Each is an immutable value; equal when all fields are.
#pragma once

#include <QDateTime>
#include <QException>
#include <QMetaType>
#include <QString>
#include <optional>

namespace quorvel {

struct Setting {
    QString key;
    QString value;
    bool operator==(const Setting&) const = default;
};

struct TrustedDevice {
    Q_GADGET
    Q_PROPERTY(QString deviceId MEMBER deviceId)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QDateTime addedAt MEMBER addedAt)
public:
    QString deviceId;
    QString label;
    QDateTime addedAt;
    bool operator==(const TrustedDevice&) const = default;
};

struct ActivityLogEntry {
    qint64 id = 0;
    QString peerRole;  // "host" or "controller"
    std::optional<QString> peerDeviceId;
    std::optional<QString> mode;  // access mode wire text at the end of the session
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    bool operator==(const ActivityLogEntry&) const = default;
};

struct KnownHost {
    QString macAddress;
    QString name;
    QDateTime lastSeen;
    bool operator==(const KnownHost&) const = default;
};

struct RecentDevice {
    Q_GADGET
    Q_PROPERTY(QString deviceId MEMBER deviceId)
    Q_PROPERTY(QString code MEMBER code)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QDateTime lastConnected MEMBER lastConnected)
public:
    QString deviceId;
    QString code;
    QString name;
    std::optional<QString> platform;
    std::optional<QString> presenceToken;
    QDateTime lastConnected;
    bool operator==(const RecentDevice&) const = default;
};

// A failure of the database file or of a statement. Carried across the worker thread inside
// a QFuture, so it derives from QException.
class DatabaseError : public QException {
public:
    explicit DatabaseError(QString message)
        : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    void raise() const override { throw *this; }
    DatabaseError* clone() const override { return new DatabaseError(*this); }

private:
    QString message_;
    QByteArray utf8_;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::RecentDevice)
Q_DECLARE_METATYPE(quorvel::TrustedDevice)
