// The trust and PIN exchange of a session. A host trusts a controller by giving it a secret over
// the encrypted media link; later the controller proves it holds the secret through the server
// before the host lets it in without a question. The PIN texts of both sides travel the same way.
//
// Threads: the UI thread only. Lives as long as its session controller.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "models/signaling_message.h"
#include "services/one_shot.h"

namespace quorvel {

class SessionContext;

class SessionTrust : public QObject {
    Q_OBJECT

public:
    explicit SessionTrust(SessionContext& context, QObject* parent = nullptr);
    ~SessionTrust() override;

    // Host.
    QCoro::Task<bool> trustConnectedController();
    QCoro::Task<bool> verifyTrustedController(QString controllerDeviceId);
    QCoro::Task<bool> trustNeedsRenewal(QString controllerDeviceId);
    // Throws StateError without a signaling client.
    void requestPinFromController();
    void endPinRequest();
    // A running check is answered with nothing (a new one, the peer went, teardown).
    void cancelTrustCheck();

    // Controller. Throws StateError without a signaling client.
    void submitPinAttempt(const QString& pin);
    // The host's grant from the control channel; kept for later proofs.
    QCoro::Task<> rememberGrant(std::optional<QString> hostId, QString secret);

    // Both: a "pin" message from the server.
    QCoro::Task<> onPinMessage(SignalingMessage message);

signals:
    void pinRequested();
    void pinRequestEnded();
    void pinAttempt(const QString& pin);

private:
    QCoro::Task<> answerTrustChallenge(QString challenge);

    SessionContext& context_;
    std::optional<QString> pendingChallenge_;
    std::unique_ptr<OneShot<QString>> pendingAnswer_;
};

}  // namespace quorvel
