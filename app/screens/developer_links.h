// The maker's addresses (build settings) and opening them in the system's default handler:
// the browser for web pages, the chat application for the chat link.
//
// Threads: UI thread.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QString>
#include <QUrl>

namespace quorvel {

class DeveloperLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString website READ website CONSTANT)
    Q_PROPERTY(QString websiteHost READ websiteHost CONSTANT)
    Q_PROPERTY(QString termsUrl READ termsUrl CONSTANT)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)
    Q_PROPERTY(QString privacyLabel READ privacyLabel CONSTANT)
    Q_PROPERTY(QString phone READ phone CONSTANT)
    Q_PROPERTY(QString chatUrl READ chatUrl CONSTANT)

public:
    using QObject::QObject;

    static QString website();
    static QString websiteHost();
    static QString termsUrl();
    static QString privacyUrl();
    // The privacy address without its scheme and without the first label of its host name
    // (https://www.example.com/p.html -> example.com/p.html).
    static QString privacyLabel();
    static QString phone();
    static QString chatUrl();
    static QString linkLabel(const QString& address);

    // Hands the address to the system. False when it is not a valid absolute address or the
    // system has no handler for it; the caller tells the user.
    Q_INVOKABLE bool open(const QString& address);

signals:
    // Every address handed to the system (tests follow it).
    void opened(const QUrl& url);
};

}  // namespace quorvel
