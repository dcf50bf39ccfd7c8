/*
 * Builds the signaling URL, the presence URL and the TLS configuration. Each comes from an
 * environment variable when it is set and non-empty, else from the build-time macro. presenceUrl()
 * is derived from signalingUrl(), so overriding the signaling server also moves presence. The SSL
 * configuration is built once per process and then reused.
 */
#include "services/app_config.h"

#include <QFile>
#include <QSslCertificate>

namespace quorvel::AppConfig {

namespace {
// The environment names another server (a self-hosted one, or a test's) without a rebuild; the
// build-time value is the default.
QString fromEnvironment(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}
}  // namespace

QUrl signalingUrl() {
    return QUrl(fromEnvironment("QUORVEL_SIGNALING_URL", QStringLiteral(QUORVEL_SIGNALING_URL)));
}

QUrl presenceUrlFor(const QUrl& signaling) {
    QUrl url = signaling;
    url.setScheme(signaling.scheme() == QLatin1String("wss") ? QStringLiteral("https")
                                                             : QStringLiteral("http"));
    url.setPath(QStringLiteral("/presence"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl presenceUrl() {
    return presenceUrlFor(signalingUrl());
}

QSslConfiguration sslConfigurationWith(const QString& caFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty()) {
        const auto certs = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // The warning is all that happens; the empty list adds nothing, and the system authorities
        // still apply.
        if (certs.isEmpty())
            qWarning("signaling CA file %s holds no certificate", qPrintable(caFile));
        config.addCaCertificates(certs);
    }
    return config;
}

QSslConfiguration sslConfiguration() {
    // A function-local static, so the CA file is read and the variable consulted on the first call
    // only; later changes to the environment have no effect.
    static const QSslConfiguration config = sslConfigurationWith(
        fromEnvironment("QUORVEL_SIGNALING_CA_FILE", QStringLiteral(QUORVEL_SIGNALING_CA_FILE)));
    return config;
}

}  // namespace quorvel::AppConfig
