/*
 * Wires one side's annotations. On the controller, pointer reports turn into start, point and end
 * events sent through the annotation service, under the chosen tool and a fresh stroke id per
 * press. On the host, received events and guide cursor moves go to the screen overlay. The overlay
 * is first positioned at the shared monitor's origin each time.
 */
#include "services/session_features/annotation_feature.h"

#include "providers/session_controller.h"
#include "services/native/native_library_loader.h"
#include "services/screen/screen_share_host.h"

namespace quorvel {

AnnotationFeature::AnnotationFeature(PeerRole ownRole, WebRtcPeer* peer,
                                     SessionController* controller,
                                     std::unique_ptr<WindowsScreenOverlay> overlay, QObject* parent)
    : QObject(parent),
      ownRole_(ownRole),
      controller_(controller),
      service_(std::make_unique<AnnotationService>(peer)),
      overlay_(ownRole == PeerRole::host ? std::move(overlay) : nullptr) {
    // Reads the origin anew on each call, so a monitor switch moves the overlay. A controller that
    // is gone, or no host preview, gives (0, 0).
    origin_ = [this]() -> QPoint {
        if (!controller_) return {};
        const ScreenShareHost* host = controller_->hostPreviewFrames();
        return host ? host->origin() : QPoint();
    };
    // Without an overlay nothing is subscribed, so a controller only sends.
    if (overlay_) {
        subscriptions_ << connect(service_.get(), &AnnotationService::event, this,
                                  &AnnotationFeature::forward);
        if (controller_)
            subscriptions_ << connect(controller_, &SessionController::guideCursorMove, this,
                                      &AnnotationFeature::forwardGuide);
    }
}

AnnotationFeature::~AnnotationFeature() {
    dispose();
}

std::unique_ptr<WindowsScreenOverlay> AnnotationFeature::openScreenOverlay() {
    return WindowsScreenOverlay::open(std::make_shared<NativeLibraryLoader>());
}

void AnnotationFeature::setTool(std::optional<AnnotationShape> tool) {
    // Skipping an unchanged tool keeps toolChanged from firing for nothing.
    if (tool == tool_) return;
    // A stroke under way goes on; its next points carry the new tool.
    tool_ = tool;
    emit toolChanged();
}

void AnnotationFeature::setToolIndex(int menu) {
    // Off, negatives and anything past Highlight clear the tool. Menu 2 (Circle) becomes the shape
    // whose value is 1, the inverse of toolIndex.
    if (menu <= int(Menu::Off) || menu > int(Menu::Highlight)) {
        setTool(std::nullopt);
        return;
    }
    setTool(static_cast<AnnotationShape>(menu - 1));
}

void AnnotationFeature::pointer(Pointer kind, QPoint p) {
    if (disposed_ || !tool_) return;
    switch (kind) {
        case Pointer::down:
            // Each press gets a new id, even if an earlier stroke was never ended.
            stroke_ = AnnotationEvent::newStrokeId();
            service_->send(
                {AnnotationEventType::start, *stroke_, *tool_, double(p.x()), double(p.y())});
            break;
        case Pointer::move:
            // A move with no press before it sends nothing.
            if (stroke_)
                service_->send(
                    {AnnotationEventType::point, *stroke_, *tool_, double(p.x()), double(p.y())});
            break;
        case Pointer::up:
        case Pointer::cancel:
            // The end names the stroke only; receivers keep the shape it started with.
            if (stroke_)
                service_->send({AnnotationEventType::end, *stroke_, AnnotationShape::arrow, 0, 0});
            stroke_.reset();
            break;
        case Pointer::other:
            break;
    }
}

void AnnotationFeature::placeOverlay() {
    // With no origin source set, the overlay sits at (0, 0).
    const QPoint origin = origin_ ? origin_() : QPoint();
    overlay_->setMonitorOrigin(origin.x(), origin.y());
}

void AnnotationFeature::forward(const AnnotationEvent& event) {
    if (disposed_ || !overlay_) return;
    placeOverlay();
    overlay_->annotation(event);
}

void AnnotationFeature::forwardGuide(int x, int y) {
    if (disposed_ || !overlay_) return;
    placeOverlay();
    overlay_->guideCursor(x, y);
}

void AnnotationFeature::dispose() {
    if (disposed_) return;
    disposed_ = true;
    for (const auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    service_->dispose();
    // Removes what the overlay shows; the overlay object itself lives until the feature is
    // destroyed.
    if (overlay_) overlay_->clear();
    stroke_.reset();
}

}  // namespace quorvel
