// Where the app finds its signaling server; fixed when the app is built.
#pragma once

#include <QSslConfiguration>
#include <QUrl>

namespace quorvel::AppConfig {

// The signaling WebSocket URL (scheme wss, path /ws).
QUrl signalingUrl();
// Same host and port, path /presence; https for wss, http otherwise.
QUrl presenceUrl();
QUrl presenceUrlFor(const QUrl& signalingUrl);
// The system's trusted authorities plus the optional build-time CA file (for a self-hosted
// server with its own authority). TLS errors are never ignored.
QSslConfiguration sslConfiguration();
// The same, trusting the PEM file caFile in addition (empty: none).
QSslConfiguration sslConfigurationWith(const QString& caFile);

}  // namespace quorvel::AppConfig
