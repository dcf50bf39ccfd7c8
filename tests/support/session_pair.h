// The session pair: two real SessionControllers (host and controller), each with its own
// container and database in a temporary folder, against a real quorvel-signal on 127.0.0.1. By
// default their WebRTC peers use loopback only and get the server's empty ICE list, so nothing
// leaves the machine; a test with networks of its own passes its own peer factory.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "app/support/wait.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "providers/session_notifier.h"
#include "services/device_identity.h"
#include "services/storage/app_database.h"
#include "support/signal_server.h"
#include "support/wait_until.h"

namespace quorvel::test {

using PeerFactory = std::function<std::unique_ptr<WebRtcPeer>(std::optional<QList<QVariantMap>>)>;

// Peers on loopback only. Never the built-in STUN entry: a missing list means no ICE server.
inline std::unique_ptr<WebRtcPeer> loopbackPeer(std::optional<QList<QVariantMap>> ice) {
    return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                        WebRtcPeer::NetworkScope::loopbackOnly);
}

// Delivers what is already queued, and what that queues in turn, a bounded number of rounds.
inline void drainPostedEvents() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// One side of a session: its own data folder, container and controller.
struct Side {
    explicit Side(const QUrl& signalingUrl, SessionTimings timings = {},
                  PeerFactory makePeer = loopbackPeer) {
        auto options = std::make_shared<SessionControllerOptions>();
        options->signalingUrl = signalingUrl;
        options->timings = timings;
        // Counts this side's peers not yet released: their release finishes after the
        // controller is gone, so the side waits for it before the test moves on.
        options->makePeer = [peers = livePeers,
                             make = std::move(makePeer)](std::optional<QList<QVariantMap>> ice) {
            auto peer = make(std::move(ice));
            ++*peers;
            QObject::connect(peer.get(), &QObject::destroyed, [peers] { --*peers; });
            return peer;
        };
        container = std::make_unique<AppContainer>(AppContainer::Options{
            dir.path() + QStringLiteral("/data"), dir.path() + QStringLiteral("/legacy"), options});
        controller = container->sessionController();
        notifier = container->session();
    }

    ~Side() {
        controller->dispose();
        EXPECT_TRUE(waitUntil([this] { return *livePeers == 0; }, 10s));
        container.reset();
        // A released peer fails its callers' pending waits through queued calls; run them now,
        // or after the last test they never run and their suspended work counts as leaked.
        drainPostedEvents();
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    SessionStatus status() const { return notifier->state().status(); }
    QString error() const { return notifier->state().errorMessage().value_or(QString()); }
    std::optional<AccessMode> mode() const { return notifier->state().mode(); }
    QString code() const { return notifier->state().code().value_or(QString()); }

    // For failure messages.
    std::string describe() const {
        return (notifier->state().toString() + QStringLiteral(" error=") +
                notifier->state().errorMessage().value_or(QString()) +
                QStringLiteral(" signalingUp=") + (controller->signalingUp() ? "1" : "0"))
            .toStdString();
    }
    QString deviceId() { return wait(container->deviceIdentity()->getOrCreate()); }

    std::shared_ptr<int> livePeers = std::make_shared<int>(0);
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container;
    SessionController* controller = nullptr;
    SessionNotifier* notifier = nullptr;
};

// A TCP relay on 127.0.0.1 in front of the server, so a test can make one side's signaling
// connection vanish (reset, no close handshake) while the server keeps running.
class TcpRelay : public QObject {
public:
    explicit TcpRelay(quint16 target) : target_(target) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }
    // Resets every relayed connection; new ones are relayed again.
    void cut() {
        for (auto& pair : pairs_) {
            if (pair.first) pair.first->abort();
            if (pair.second) pair.second->abort();
        }
        pairs_.clear();
    }

private:
    void accept() {
        while (QTcpSocket* inbound = server_.nextPendingConnection()) {
            auto* outbound = new QTcpSocket(this);
            inbound->setParent(this);
            outbound->connectToHost(QHostAddress::LocalHost, target_);
            QObject::connect(inbound, &QTcpSocket::readyRead, outbound,
                             [inbound, outbound] { outbound->write(inbound->readAll()); });
            QObject::connect(outbound, &QTcpSocket::readyRead, inbound,
                             [inbound, outbound] { inbound->write(outbound->readAll()); });
            QObject::connect(inbound, &QTcpSocket::disconnected, outbound,
                             &QTcpSocket::disconnectFromHost);
            QObject::connect(outbound, &QTcpSocket::disconnected, inbound,
                             &QTcpSocket::disconnectFromHost);
            pairs_.push_back({inbound, outbound});
        }
    }

    QTcpServer server_;
    quint16 target_;
    std::vector<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs_;
};

// Tests where a side goes away and the room is used again run without the grace period, so a
// side whose socket ends without a close handshake (a reset) cannot hold its place meanwhile.
inline SignalServer::Options noGracePeriod() {
    SignalServer::Options options;
    options.extraArgs = {"--grace-period", "0"};
    return options;
}

inline QUrl urlOf(const SignalServer& server) {
    return QUrl(QString::fromStdString(server.wsUrl()));
}

// Host hosts, controller joins; both end up awaiting consent. Answers the host's code.
inline QString requestConnection(Side& host, Side& controller) {
    const QString code = wait(host.controller->hostSession());
    EXPECT_EQ(host.status(), SessionStatus::waitingForPeer);
    wait(controller.controller->joinSession(code));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::awaitingConsent &&
                   controller.status() == SessionStatus::awaitingConsent &&
                   host.controller->peerDeviceId().has_value() &&
                   controller.controller->peerDeviceId().has_value();
        },
        10'000));
    return code;
}

// Grants in the mode and waits until the media link is up on both sides.
inline void grantAndConnect(Side& host, Side& controller, AccessMode mode) {
    wait(host.controller->hostGrantConsent(mode));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::connected &&
                   controller.status() == SessionStatus::connected;
        },
        20'000));
}

}  // namespace quorvel::test
