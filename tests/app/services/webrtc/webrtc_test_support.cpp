/*
 * Wires two loopback-only WebRtcPeer objects to each other in one process and records what they
 * emit. The constructor subscribes to each peer's local candidates and connection states; each
 * candidate is logged, then either handed to the other peer at once or queued until that peer has
 * a remote description. connect() runs offer, answer and apply in order on the event loop. It
 * flushes each queue right after its side gets the remote description, then waits for every
 * session channel on both sides. Failures to add a candidate are collected in candidateErrors
 * instead of being thrown.
 */
#include "webrtc_test_support.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace quorvel::testing {

bool isLoopbackCandidate(const QString& line) {
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ ...
    const QStringList parts = line.split(QLatin1Char(' '));
    // With fewer than six space-separated fields there is no address field, so the line is not
    // counted as loopback.
    if (parts.size() < 6) return false;
    // A field that is not a literal IP address gives a null QHostAddress, which is not loopback.
    return QHostAddress(parts[4]).isLoopback();
}

QString iceUfragOf(const QString& sdp) {
    // MultilineOption lets ^ match at each SDP line start; match() returns only the first ufrag,
    // or an empty string when there is none.
    static const QRegularExpression re(QStringLiteral("^a=ice-ufrag:(\\S+)"),
                                       QRegularExpression::MultilineOption);
    return re.match(sdp).captured(1);
}

namespace {
// The candidate is taken by value so the coroutine frame owns its copy while suspended; the task
// is never awaited by its caller, so errors are recorded here instead of escaping.
QCoro::Task<> addCandidate(WebRtcPeer* to, QJsonObject candidate,
                           std::vector<std::string>* errors) {
    try {
        co_await to->addRemoteIceCandidate(candidate);
    } catch (const std::exception& e) {
        errors->push_back(e.what());
    }
}
}  // namespace

PeerPair::PeerPair()
    : host(std::make_unique<WebRtcPeer>(QList<QVariantMap>{},
                                        WebRtcPeer::NetworkScope::loopbackOnly)),
      controller(std::make_unique<WebRtcPeer>(QList<QVariantMap>{},
                                              WebRtcPeer::NetworkScope::loopbackOnly)) {
    host->initialize();
    controller->initialize();
    // Host candidates go to the controller, using the controller's ready flag and queue; the
    // controller's connection below mirrors this.
    QObject::connect(host.get(), &WebRtcPeer::localCandidate, host.get(),
                     [this](const QJsonObject& c) {
                         hostCandidates.push_back(c.value(QStringLiteral("candidate")).toString());
                         forward(controller.get(), c, controllerHasRemote_, toController_);
                     });
    QObject::connect(
        controller.get(), &WebRtcPeer::localCandidate, controller.get(),
        [this](const QJsonObject& c) {
            controllerCandidates.push_back(c.value(QStringLiteral("candidate")).toString());
            forward(host.get(), c, hostHasRemote_, toHost_);
        });
    QObject::connect(host.get(), &WebRtcPeer::connectionStateChanged, host.get(),
                     [this](WebRtcPeer::ConnectionState s) { hostStates.push_back(s); });
    QObject::connect(controller.get(), &WebRtcPeer::connectionStateChanged, controller.get(),
                     [this](WebRtcPeer::ConnectionState s) { controllerStates.push_back(s); });
}

PeerPair::~PeerPair() {
    // Each peer's dispose coroutine is run to its end on the event loop before the unique_ptrs
    // destroy the peers.
    if (host) run(host->dispose());
    if (controller) run(controller->dispose());
}

void PeerPair::forward(WebRtcPeer* to, const QJsonObject& candidate, bool toReady,
                       std::vector<QJsonObject>& queue) {
    // A candidate can only be added once the receiving side has the remote description.
    if (!toReady) {
        // Queued in emission order; flush() replays them in the same order.
        queue.push_back(candidate);
        return;
    }
    // Not awaited: the add finishes on the event loop later.
    addCandidate(to, candidate, &candidateErrors);
}

void PeerPair::flush(WebRtcPeer* to, std::vector<QJsonObject>& queue) {
    for (const auto& c : queue) addCandidate(to, c, &candidateErrors);
    queue.clear();
}

void PeerPair::connect(std::chrono::milliseconds timeout) {
    lastOffer = run(host->createOfferAsHost());
    lastAnswer = run(controller->createAnswerFromOffer(lastOffer));
    // The flag is set before flushing, so a candidate emitted while the queue is replayed goes
    // straight across and is not pushed into a queue that is about to be cleared.
    controllerHasRemote_ = true;
    flush(controller.get(), toController_);
    run(host->applyAnswer(lastAnswer));
    hostHasRemote_ = true;
    flush(host.get(), toHost_);
    // Each wait gets the whole timeout, so with eight channels on two sides the total can reach
    // sixteen times it.
    for (SessionChannel channel : kSessionChannels) {
        run(host->waitUntilOpen(channel), timeout);
        run(controller->waitUntilOpen(channel), timeout);
    }
}

// Leaves the ready flags and queues alone; after connect() both flags are true, so restart
// candidates cross at once. Before connect() they would stay queued.
void PeerPair::restartIce() {
    lastOffer = run(host->createIceRestartOffer());
    lastAnswer = run(controller->createAnswerFromOffer(lastOffer));
    run(host->applyAnswer(lastAnswer));
}

}  // namespace quorvel::testing
