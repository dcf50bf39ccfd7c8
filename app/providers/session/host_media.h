// The host's media of a session: once "video" opens, the bandwidth monitor, the screen-share
// host on the chosen monitor (its frames are also the host's own preview) and the adaptive
// quality controller; the monitor choice (kept across sessions), keyframes, and handing the
// services over to the teardown's release.
//
// Threads: the UI thread; the screen-share host runs its capture worker on a thread of its own.
// Lives as long as its session controller.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <memory>

namespace quorvel {

class AdaptiveQualityController;
class BandwidthMonitor;
class NativeLibraryLoader;
class ScreenShareHost;
class SessionContext;

// The services of one session, handed over whole to the teardown's release, which outlives the
// session controller when it is disposed.
struct HostMedia {
    std::unique_ptr<AdaptiveQualityController> quality;
    std::unique_ptr<BandwidthMonitor> monitor;
    std::unique_ptr<ScreenShareHost> host;
    // The cursor broadcaster of the host resolves through it until the host stops.
    std::shared_ptr<NativeLibraryLoader> loader;
    HostMedia();
    HostMedia(HostMedia&&) noexcept;
    HostMedia& operator=(HostMedia&&) noexcept;
    ~HostMedia();
};

class SessionHostMedia : public QObject {
    Q_OBJECT

public:
    explicit SessionHostMedia(SessionContext& context, QObject* parent = nullptr);
    ~SessionHostMedia() override;

    int monitorIndex() const { return monitorIndex_; }
    void selectMonitor(int index);
    void switchHostMonitor(int index);
    void requestHostKeyframe();
    ScreenShareHost* hostPreviewFrames() const;
    BandwidthMonitor* bandwidthMonitor() const;

    // Asks the desktop's own question before a request is granted (a dialog of the desktop's
    // where it has one); false when its user declined there. What the user allowed is kept
    // for this session's capture start.
    QCoro::Task<bool> askDesktopConsent();
    // After the host's offer is sent; not awaited.
    void start();
    // Teardown: takes this session's services out and clears hostPreviewFrames.
    HostMedia detach();
    // Disposes them in this order, each awaited: quality, monitor, screen-share host. Uses
    // nothing of this object.
    static QCoro::Task<> release(HostMedia media);

signals:
    void monitorIndexChanged();
    void hostPreviewFramesChanged();
    // The shared picture's top-left on the desktop moved (a start, switch or recovery).
    void originChanged(QPoint origin);

private:
    QCoro::Task<> run();
    QCoro::Task<> switchRunningMonitor(int index);
    // Publishes the preview, adds adaptive quality, moves the origin.
    void finishStart(ScreenShareHost* host);

    SessionContext& context_;
    int monitorIndex_ = 0;
    HostMedia media_;
    QPointer<ScreenShareHost> preview_;  // what hostPreviewFrames() answers
    bool starting_ = false;              // the first start of media_.host runs
};

}  // namespace quorvel
