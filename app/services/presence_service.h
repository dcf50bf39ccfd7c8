// Asks the signaling server which saved devices are online now.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

#include "services/storage/database_types.h"

namespace quorvel {

class PresenceError : public std::runtime_error {
public:
    explicit PresenceError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

class PresenceService {
public:
    static constexpr int kConnectTimeoutMs = 8000;
    static constexpr int kResponseTimeoutMs = 10000;

    explicit PresenceService(QUrl url = {}, std::optional<QSslConfiguration> ssl = std::nullopt);

    // The codes of `devices` that are online. Only devices with a presence token are asked
    // about; with none, no request is made. Throws PresenceError on any failure
    // ("presence returned <status>" for a status other than 200).
    QCoro::Task<QSet<QString>> online(QList<RecentDevice> devices) const;

private:
    QUrl url_;
    QSslConfiguration ssl_;
};

}  // namespace quorvel
