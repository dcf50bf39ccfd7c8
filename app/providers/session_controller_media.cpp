// Host media of a session: once "video" opens, the bandwidth monitor, the screen-share host on
// the chosen monitor (its frames are also the host's own preview) and the adaptive quality
// controller; the monitor choice, keyframes, and their release at teardown.
#include <QCoro/QCoroTask>

#include "providers/session_controller.h"
#include "services/input/host_input_injection.h"
#include "services/native/native_library_loader.h"
#include "services/screen/adaptive_quality_controller.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/screen_share_host.h"

namespace quorvel {

SessionController::HostMedia::HostMedia() = default;
SessionController::HostMedia::HostMedia(HostMedia&&) noexcept = default;
SessionController::HostMedia& SessionController::HostMedia::operator=(HostMedia&&) noexcept =
    default;
SessionController::HostMedia::~HostMedia() = default;

NativeLibraryLoader& SessionController::nativeLoader() {
    if (!nativeLoader_) nativeLoader_ = std::make_shared<NativeLibraryLoader>();
    return *nativeLoader_;
}

void SessionController::selectMonitor(int index) {
    if (monitorIndex_ == index) return;
    monitorIndex_ = index;
    emit monitorIndexChanged();
}

void SessionController::switchHostMonitor(int index) {
    selectMonitor(index);
    // While the first start runs, its end picks the new monitor up.
    if (hostMedia_.host && !hostMediaStarting_) switchRunningMonitor(index);
}

QCoro::Task<> SessionController::switchRunningMonitor(int index) {
    const SessionScope scope = generations_.scope();
    ScreenShareHost* host = hostMedia_.host.get();
    bool alive = false;
    try {
        // The injector follows through the host's sourceStarted.
        alive = co_await scope.await(host->switchMonitor(index));
    } catch (const std::exception& e) {
        // The worker stays idle until the user picks another monitor.
        if (scope.alive()) qInfo("monitor switch failed: %s", e.what());
        co_return;
    }
    // A host whose first start failed shares from now on, as if it had started here.
    if (alive && hostMedia_.host.get() == host && !hostPreview_) finishHostMediaStart(host);
}

void SessionController::requestHostKeyframe() {
    if (hostMedia_.host) hostMedia_.host->requestKeyframe();
}

ScreenShareHost* SessionController::hostPreviewFrames() const {
    return hostPreview_.data();
}

BandwidthMonitor* SessionController::bandwidthMonitor() const {
    return hostMedia_.monitor.get();
}

void SessionController::startHostMediaServices() {
    runHostMediaServices();
}

QCoro::Task<WebRtcPeer*> SessionController::channelOpened(SessionChannel channel) {
    const SessionScope scope = generations_.scope();
    WebRtcPeer* peer = peer_.get();
    if (!peer) co_return nullptr;
    bool alive = false;
    try {
        alive = co_await scope.await(peer->waitUntilOpen(channel));
    } catch (...) {
        co_return nullptr;  // the peer went before the channel opened
    }
    if (!alive || peer_.get() != peer) co_return nullptr;
    co_return peer;
}

QCoro::Task<> SessionController::runHostMediaServices() {
    const SessionScope scope = generations_.scope();
    WebRtcPeer* peer = co_await channelOpened(SessionChannel::video);
    if (!peer) co_return;  // no screen sharing in this session

    ScreenShareHost* host = nullptr;
    try {
        nativeLoader();
        hostMedia_.loader = nativeLoader_;
        hostMedia_.monitor = std::make_unique<BandwidthMonitor>(peer);
        hostMedia_.host = std::make_unique<ScreenShareHost>(hostMedia_.monitor.get(), peer,
                                                            hostMedia_.loader.get());
        host = hostMedia_.host.get();
        // Every start, switch and recovery of the source moves the injector's origin with it,
        // so that event coordinates (pixels of the shared picture) land on that monitor.
        connect(host, &ScreenShareHost::sourceStarted, this, [this](CaptureBackend, QPoint origin) {
            injection().setMonitorOrigin(origin.x(), origin.y());
        });
    } catch (const std::exception& e) {
        qInfo("screen sharing did not start: %s", e.what());
        co_return;
    }
    bool started = false;
    const int first = monitorIndex_;
    hostMediaStarting_ = true;
    try {
        co_await host->start(first);
        started = true;
    } catch (const std::exception& e) {
        // A teardown during the start fails it too; that is no news.
        if (scope.alive()) qInfo("screen sharing did not start: %s", e.what());
    }
    // A teardown meanwhile has taken the host away.
    if (!scope.alive() || hostMedia_.host.get() != host) co_return;
    hostMediaStarting_ = false;
    // The user chose another monitor while the capture was starting: that one is shared.
    const int chosen = monitorIndex_;
    if (chosen != first) {
        co_await switchRunningMonitor(chosen);
        co_return;
    }
    // Otherwise a failed start leaves the session without screen sharing (the preview keeps
    // waiting) until the user picks a monitor.
    if (started) finishHostMediaStart(host);
}

void SessionController::finishHostMediaStart(ScreenShareHost* host) {
    hostPreview_ = host;
    emit hostPreviewFramesChanged();
    hostMedia_.quality =
        std::make_unique<AdaptiveQualityController>(hostMedia_.monitor.get(), host);
    injection().setMonitorOrigin(host->origin().x(), host->origin().y());
}

SessionController::HostMedia SessionController::detachHostMedia() {
    HostMedia media = std::move(hostMedia_);
    hostMedia_ = HostMedia();
    hostMediaStarting_ = false;
    if (media.host) disconnect(media.host.get(), nullptr, this, nullptr);
    if (hostPreview_) {
        hostPreview_ = nullptr;
        emit hostPreviewFramesChanged();
    }
    return media;
}

QCoro::Task<> SessionController::releaseHostMedia(HostMedia media) {
    if (media.quality) media.quality->dispose();
    if (media.monitor) media.monitor->dispose();
    if (media.host) {
        ScreenShareHost* host = media.host.get();
        co_await host->dispose();
    }
    // The host reports to the monitor until it is disposed: it goes first.
    media.quality.reset();
    media.host.reset();
    media.monitor.reset();
}

}  // namespace quorvel
