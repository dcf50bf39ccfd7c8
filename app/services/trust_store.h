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
    // so both sides compute the same proof. Exactly 17 ASCII characters.
    static constexpr char kProofLabel[] = "quorvel-trust-v1:";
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

    // HMAC-SHA256 keyed with the secret over label + challenge; base64url, 43 characters.
    static QString answer(const QString& secret, const QString& challenge);

private:
    // Weak: the store may outlive the database at shutdown; its operations then fail with
    // DatabaseError instead of touching a released object.
    QPointer<AppDatabase> db_;
};

}  // namespace quorvel
