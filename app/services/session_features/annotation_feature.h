#pragma once

// The session's annotations, created when the session screen opens on a session with a peer and
// released when it closes: the annotation service on both sides; on the controller the chosen
// tool and the stroke being drawn with the pointer; on the host the on-screen overlay window,
// fed with every drawing event and the controller's guide cursor.
//
// Lifetime: owned by the session screen's model; dispose() (also run by the destructor) disposes
// the service and clears the host's overlay.
// Threads: the UI thread only.

#include <qqmlintegration.h>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "models/annotation_event.h"
#include "models/session_state.h"
#include "services/native/screen_overlay_binding.h"
#include "services/session_features/annotation_service.h"

namespace quorvel {

class SessionController;

class AnnotationFeature : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the session screen")
    Q_PROPERTY(int tool READ toolIndex WRITE setToolIndex NOTIFY toolChanged)
    Q_PROPERTY(bool toolChosen READ toolChosen NOTIFY toolChanged)
    Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
    Q_PROPERTY(bool screenOverlay READ hasScreenOverlay CONSTANT)

public:
    // The "Annotation tool" menu: each value names the tool it selects (upper case: QML reads
    // enum keys only when they start with a capital).
    enum class Menu { Off, Arrow, Circle, Highlight };
    Q_ENUM(Menu)
    // What the picture reports, as far as drawing cares.
    enum class Pointer { down, move, up, cancel, other };

    // Host: where the overlay's monitor starts on the desktop (the shared monitor's origin).
    using OriginSource = std::function<QPoint()>;

    // controller: the session (host: its guide cursor moves and shared monitor); overlay: the
    // host's screen overlay, none on the controller or when it cannot be opened.
    AnnotationFeature(PeerRole ownRole, WebRtcPeer* peer, SessionController* controller,
                      std::unique_ptr<WindowsScreenOverlay> overlay, QObject* parent = nullptr);
    ~AnnotationFeature() override;

    // The host's overlay of this machine, or none.
    static std::unique_ptr<WindowsScreenOverlay> openScreenOverlay();

    AnnotationService* service() const { return service_.get(); }
    QObject* serviceObject() const { return service_.get(); }
    bool hasScreenOverlay() const { return overlay_ != nullptr; }
    PeerRole ownRole() const { return ownRole_; }

    std::optional<AnnotationShape> tool() const { return tool_; }
    void setTool(std::optional<AnnotationShape> tool);
    int toolIndex() const { return tool_ ? int(*tool_) + 1 : 0; }
    void setToolIndex(int menu);
    bool toolChosen() const { return tool_.has_value() && !disposed_; }

    // One pointer report over the picture in frame pixels, while a tool is chosen: down starts
    // a stroke, moves add points, up or cancel end it. Nothing goes to remote input.
    void pointer(Pointer kind, QPoint framePixel);
    const std::optional<QString>& currentStroke() const { return stroke_; }

    // Host: where the overlay's monitor starts (default: the session's shared monitor).
    void setOriginSource(OriginSource source) { origin_ = std::move(source); }

    void dispose();

signals:
    void toolChanged();

private:
    void forward(const AnnotationEvent& event);
    void forwardGuide(int x, int y);
    void placeOverlay();

    PeerRole ownRole_;
    QPointer<SessionController> controller_;
    std::unique_ptr<AnnotationService> service_;
    std::unique_ptr<WindowsScreenOverlay> overlay_;
    OriginSource origin_;
    std::optional<AnnotationShape> tool_;
    std::optional<QString> stroke_;
    QList<QMetaObject::Connection> subscriptions_;
    bool disposed_ = false;
};

}  // namespace quorvel
