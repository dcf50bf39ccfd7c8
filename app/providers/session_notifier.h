// The one object that owns the current session state.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QString>
#include <optional>

#include "models/session_state.h"

namespace quorvel {

// Owns the current SessionState; the named operations are the only way to change it.
// Lives on the UI thread. stateChanged fires for every operation that produced a different
// state.
class SessionNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
    Q_PROPERTY(quorvel::SessionState state READ state NOTIFY stateChanged)

public:
    explicit SessionNotifier(QObject* parent = nullptr);

    const SessionState& state() const { return state_; }

    Q_INVOKABLE void reset();
    void startAsHost(const QString& code);
    void startAsController(const QString& code);
    void onPeerJoined();
    void hostGrantsConsent(AccessMode mode);
    void hostDeniesConsent();
    void backToWaiting();
    void onConsentDecision(bool allowed, std::optional<AccessMode> mode);
    void markConnected();
    void changeMode(AccessMode mode);
    void onModeChanged(AccessMode mode);
    void onError(const QString& message);
    void endSession();

signals:
    void stateChanged(const quorvel::SessionState& state);

private:
    void publish(SessionState next);

    SessionState state_;
};

}  // namespace quorvel
