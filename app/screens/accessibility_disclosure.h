// Whether the platform lets this app inject input, asked before Full Control is granted (on the
// host's consent flow and the session's mode selector). Platforms that gate input injection
// behind an accessibility permission answer from that permission; the desktop systems this app
// runs on have no such gate, so the answer is always yes.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QString>

namespace quorvel {

class AccessibilityDisclosure : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The snack bar text shown when the check says no (translated when read).
    Q_PROPERTY(QString notEnabledText READ notEnabledText CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE bool ensureEnabled() const { return enabledOnThisPlatform(); }
    static bool enabledOnThisPlatform() { return true; }
    static QString notEnabledText();
};

}  // namespace quorvel
