// Shared secrets that let a host skip the consent question for a controller it trusts, and the
// proofs computed from them. Stateless: a thin layer over the database.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

namespace quorvel {

class AppDatabase;

class TrustStore {
public:
    explicit TrustStore(AppDatabase* db);

    // Separates this use of the trust secret from any other; the same on every installation,
    // so both sides compute the same proof. Exactly 17 ASCII characters. (v1 proofs did not
    // name the room; a controller that still sends them is asked about like any other.)
    static constexpr char kProofLabel[] = "quorvel-trust-v2:";
    static_assert(sizeof(kProofLabel) - 1 == 17);

    static QString randomToken();

    // Host: makes and stores a new secret for the controller, then trusts it. Trusting again
    // replaces the secret.
    QCoro::Task<QString> trust(QString controllerDeviceId, QString label);
    // Host: the secret, or none unless the controller is trusted (a trust made by an older
    // version may have no secret).
    QCoro::Task<std::optional<QString>> secretFor(QString controllerDeviceId);
    // Controller: keeps the secret a host gave this device.
    QCoro::Task<> rememberGrant(QString hostDeviceId, QString secret);
    QCoro::Task<std::optional<QString>> grantFrom(QString hostDeviceId);

    // HMAC-SHA256 keyed with the secret over label + room + ":" + challenge; base64url, 43
    // characters. The room is the code of the room the challenge was asked in, as each side
    // joined it: a proof is good only there, so a challenge relayed from another room (by
    // someone who claims to be this host to the controller and to be the controller to the
    // host) yields a proof the real host refuses. The server lets only the code's own host
    // key host that room.
    static QString answer(const QString& secret, const QString& room, const QString& challenge);

private:
    // Weak: the store may outlive the database at shutdown; its operations then fail with
    // DatabaseError instead of touching a released object.
    QPointer<AppDatabase> db_;
};

}  // namespace quorvel
