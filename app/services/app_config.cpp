#include "services/app_config.h"

#include <QFile>
#include <QSslCertificate>

namespace quorvel::AppConfig {

QUrl signalingUrl() {
    return QUrl(QStringLiteral(QUORVEL_SIGNALING_URL));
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
        if (certs.isEmpty())
            qWarning("signaling CA file %s holds no certificate", qPrintable(caFile));
        config.addCaCertificates(certs);
    }
    return config;
}

QSslConfiguration sslConfiguration() {
    static const QSslConfiguration config =
        sslConfigurationWith(QStringLiteral(QUORVEL_SIGNALING_CA_FILE));
    return config;
}

}  // namespace quorvel::AppConfig
