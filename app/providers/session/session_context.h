// What a part of a session may ask of the session that owns it: the current peer and signaling
// connection, the scopes its coroutines await through, the role, mode and status, and the few
// app services a session borrows. The session controller implements it; a part holds a
// reference for its whole life and never sees the controller's own state.
//
// Threads: the UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "models/session_channel.h"
#include "models/session_state.h"
#include "models/signaling_message.h"
#include "providers/session_scope.h"

namespace quorvel {

class AppDatabase;
class DeviceIdentity;
class NativeLibraryLoader;
class SignalingClient;
class WebRtcPeer;
struct SessionTimings;

// What a session joined the server with; a resume joins again with the same.
struct JoinParams {
    std::optional<QString> hostKey;
    std::optional<QString> presenceToken;
    PeerRole role = PeerRole::idle;
    QString code;
};

class SessionContext {
public:
    virtual ~SessionContext() = default;

    // ---- the session now
    virtual const SessionState& sessionState() const = 0;
    virtual WebRtcPeer* currentPeer() const = 0;
    virtual const std::optional<QString>& currentPeerDeviceId() const = 0;
    // Holds until the next teardown (or the controller's end).
    virtual SessionScope sessionScope() const = 0;
    // Holds until the controller's end, across sessions.
    virtual SessionScope controllerScope() const = 0;
    virtual quint64 currentGeneration() const = 0;
    virtual const SessionTimings& sessionTimings() const = 0;

    // ---- signaling
    virtual bool hasSignaling() const = 0;
    virtual QString room() const = 0;
    // Throws StateError without a signaling client.
    virtual void send(const SignalingMessage& message) = 0;
    // false when there was no client or it refused.
    virtual bool trySend(const SignalingMessage& message) = 0;
    // The join of the running session (none after teardown), for a resume.
    virtual std::optional<JoinParams> joinParams() const = 0;
    // A new, unattached signaling client; not parented, released with dispose() + deleteLater().
    virtual SignalingClient* makeSignalingClient() = 0;
    // Makes `client` the session's connection and releases the one it replaces.
    virtual void replaceSignaling(SignalingClient* client) = 0;

    // ---- the media link
    // A control-channel message; nothing when it cannot leave.
    virtual void sendControl(const QJsonObject& object) = 0;
    // The session's peer once `channel` is open; nullptr when the peer went first or the
    // session (or its controller) changed meanwhile.
    QCoro::Task<WebRtcPeer*> channelOpened(SessionChannel channel);

    // ---- borrowed from the app
    // Throws StateError once the container has released the database.
    virtual AppDatabase* database() = 0;
    virtual DeviceIdentity* deviceIdentity() = 0;
    // The UI thread's native library for the whole run (made on first use).
    virtual NativeLibraryLoader& nativeLoader() = 0;
    virtual std::shared_ptr<NativeLibraryLoader> sharedNativeLoader() = 0;
    // Whether the idle fallback to View Only is switched on; false without settings.
    virtual bool idleViewOnlyEnabled() = 0;
};

}  // namespace quorvel
