/*
 * Gives QML the maker's addresses, each a compile-time macro as a string, shortens an address to a
 * display label, and passes absolute addresses to the platform's URL handler.
 */
#include "screens/developer_links.h"

#include <QDesktopServices>

namespace quorvel {

QString DeveloperLinks::website() {
    return QStringLiteral(QUORVEL_MAKER_WEBSITE);
}
QString DeveloperLinks::websiteHost() {
    return QStringLiteral(QUORVEL_MAKER_WEBSITE_HOST);
}
QString DeveloperLinks::termsUrl() {
    return QStringLiteral(QUORVEL_MAKER_TERMS_URL);
}
QString DeveloperLinks::privacyUrl() {
    return QStringLiteral(QUORVEL_MAKER_PRIVACY_URL);
}
QString DeveloperLinks::privacyLabel() {
    return linkLabel(privacyUrl());
}
QString DeveloperLinks::phone() {
    return QStringLiteral(QUORVEL_MAKER_PHONE);
}
QString DeveloperLinks::chatUrl() {
    return QStringLiteral(QUORVEL_MAKER_CHAT_URL);
}

QString DeveloperLinks::linkLabel(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) return address;
    QString host = url.host();
    const int dot = host.indexOf(QLatin1Char('.'));
    // A host of one or two labels has no first label to drop ("example.com" stays).
    if (dot > 0 && host.indexOf(QLatin1Char('.'), dot + 1) > 0) host = host.mid(dot + 1);
    QString label = host;
    if (url.port() > 0) label += QLatin1Char(':') + QString::number(url.port());
    label += url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) label += QLatin1Char('?') + url.query(QUrl::FullyDecoded);
    return label;
}

bool DeveloperLinks::open(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    // opened() fires before the handoff, also when the system then finds no handler.
    emit opened(url);
    return QDesktopServices::openUrl(url);
}

}  // namespace quorvel
