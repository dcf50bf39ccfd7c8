// Where the app finds its signaling server: the environment variables QUORVEL_SIGNALING_URL and
// QUORVEL_SIGNALING_CA_FILE when set, else the values the app was built with.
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
// server with its own authority; the environment's file replaces the build-time one). TLS errors are never ignored.
QSslConfiguration sslConfiguration();
// The same, trusting the PEM file caFile in addition (empty: none).
QSslConfiguration sslConfigurationWith(const QString& caFile);

}  // namespace quorvel::AppConfig
