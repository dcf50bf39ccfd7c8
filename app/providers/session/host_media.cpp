#include "providers/session/host_media.h"

#include "providers/session/session_context.h"
#include "services/native/desktop_consent.h"
#include "services/native/native_library_loader.h"
#include "services/screen/adaptive_quality_controller.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/screen_share_host.h"

namespace quorvel {

HostMedia::HostMedia() = default;
HostMedia::HostMedia(HostMedia&&) noexcept = default;
HostMedia& HostMedia::operator=(HostMedia&&) noexcept = default;
HostMedia::~HostMedia() = default;

SessionHostMedia::SessionHostMedia(SessionContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

SessionHostMedia::~SessionHostMedia() = default;

void SessionHostMedia::selectMonitor(int index) {
    if (monitorIndex_ == index) return;
    monitorIndex_ = index;
    emit monitorIndexChanged();
}

void SessionHostMedia::switchHostMonitor(int index) {
    selectMonitor(index);
    // While the first start runs, its end picks the new monitor up.
    if (media_.host && !starting_) switchRunningMonitor(index);
}

QCoro::Task<> SessionHostMedia::switchRunningMonitor(int index) {
    const SessionScope scope = context_.sessionScope();
    ScreenShareHost* host = media_.host.get();
    bool alive = false;
    try {
        // The origin follows through the host's sourceStarted.
        alive = co_await scope.await(host->switchMonitor(index));
    } catch (const std::exception& e) {
        // The worker stays idle until the user picks another monitor.
        if (scope.alive()) qInfo("monitor switch failed: %s", e.what());
        co_return;
    }
    // A host whose first start failed shares from now on, as if it had started here.
    if (alive && media_.host.get() == host && !preview_) finishStart(host);
}

void SessionHostMedia::requestHostKeyframe() {
    if (media_.host) media_.host->requestKeyframe();
}

ScreenShareHost* SessionHostMedia::hostPreviewFrames() const {
    return preview_.data();
}

BandwidthMonitor* SessionHostMedia::bandwidthMonitor() const {
    return media_.monitor.get();
}

QCoro::Task<bool> SessionHostMedia::askDesktopConsent() {
    std::shared_ptr<NativeLibraryLoader> loader;
    try {
        loader = context_.sharedNativeLoader();
    } catch (const std::exception&) {
        // Without the library there is no capture to ask for; its start says so.
        co_return true;
    }
    const bool given = co_await quorvel::askDesktopConsent(std::move(loader));
    co_return given;
}

void SessionHostMedia::start() {
    run();
}

QCoro::Task<> SessionHostMedia::run() {
    const SessionScope scope = context_.sessionScope();
    WebRtcPeer* peer = co_await context_.channelOpened(SessionChannel::video);
    if (!peer) co_return;  // no screen sharing in this session

    ScreenShareHost* host = nullptr;
    try {
        media_.loader = context_.sharedNativeLoader();
        media_.monitor = std::make_unique<BandwidthMonitor>(peer);
        media_.host =
            std::make_unique<ScreenShareHost>(media_.monitor.get(), peer, media_.loader.get());
        host = media_.host.get();
        // Every start, switch and recovery of the source moves the origin with it, so that
        // event coordinates (pixels of the shared picture) land on that monitor.
        connect(host, &ScreenShareHost::sourceStarted, this,
                [this](CaptureBackend, QPoint origin) { emit originChanged(origin); });
    } catch (const std::exception& e) {
        qInfo("screen sharing did not start: %s", e.what());
        co_return;
    }
    bool started = false;
    const int first = monitorIndex_;
    starting_ = true;
    try {
        co_await host->start(first);
        started = true;
    } catch (const std::exception& e) {
        // A teardown during the start fails it too; that is no news.
        if (scope.alive()) qInfo("screen sharing did not start: %s", e.what());
    }
    // A teardown meanwhile has taken the host away.
    if (!scope.alive() || media_.host.get() != host) co_return;
    starting_ = false;
    // The user chose another monitor while the capture was starting: that one is shared.
    const int chosen = monitorIndex_;
    if (chosen != first) {
        co_await switchRunningMonitor(chosen);
        co_return;
    }
    // Otherwise a failed start leaves the session without screen sharing (the preview keeps
    // waiting) until the user picks a monitor.
    if (started) finishStart(host);
}

void SessionHostMedia::finishStart(ScreenShareHost* host) {
    preview_ = host;
    emit hostPreviewFramesChanged();
    media_.quality = std::make_unique<AdaptiveQualityController>(media_.monitor.get(), host);
    emit originChanged(host->origin());
}

HostMedia SessionHostMedia::detach() {
    HostMedia media = std::move(media_);
    media_ = HostMedia();
    starting_ = false;
    if (media.host) disconnect(media.host.get(), nullptr, this, nullptr);
    if (preview_) {
        preview_ = nullptr;
        emit hostPreviewFramesChanged();
    }
    return media;
}

QCoro::Task<> SessionHostMedia::release(HostMedia media) {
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
