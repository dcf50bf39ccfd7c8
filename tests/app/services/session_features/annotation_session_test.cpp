// Annotations between two real WebRTC peers on loopback: the controller draws through the
// pointer path of the session screen's input mapper, the host's service receives the events and
// hands them to the real native overlay on the test's Xvfb, whose pixels are read back. Also:
// what the other device may send that must be dropped, and the drawing item in a window.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <vector>

#include "../webrtc/webrtc_test_support.h"
#include "models/annotation_event.h"
#include "screens/annotation_overlay_item.h"
#include "screens/session_input_mapper.h"
#include "services/native/native_library_loader.h"
#include "services/native/screen_overlay_binding.h"
#include "services/session_features/annotation_feature.h"

// Links the app's static QML module into the test binary, so the QML loaded below can import
// Quorvel and use AnnotationToolButton.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel {
namespace annotation_test {
// Defined in a separate source file that includes Xlib, so only this plain signature reaches this
// file.
unsigned long rootPixel(int x, int y);
}
namespace {

using testing::waitUntil;
using namespace std::chrono_literals;
using Kind = SessionInputMapper::PointerKind;
using Device = SessionInputMapper::PointerDevice;

std::unique_ptr<WindowsScreenOverlay> realOverlay() {
    const QString dir = qEnvironmentVariable("QUORVEL_BIN_DIR");
    return WindowsScreenOverlay::open(std::make_shared<NativeLibraryLoader>(
        QStringList{QDir(dir).filePath(NativeLibraryLoader::fileName())}));
}

struct RootPixels {
    unsigned long at(int x, int y) const { return annotation_test::rootPixel(x, y); }
    // The X side answers 0xFFFFFFFF when the display or the read fails, so a readable pixel at the
    // origin shows that the root can be sampled.
    bool ok() const { return at(0, 0) != 0xFFFFFFFF; }
};

// Accepts strong red only: red above 0xF0 with green and blue both under 0x60; 0xFF2020 passes,
// while 0xFF8080 fails on green.
bool reddish(unsigned long p) {
    return ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
}

class AnnotationSession : public ::testing::Test {
protected:
    // One connected peer pair serves every test of the suite; each test builds fresh features, a
    // fresh mapper and empty records in SetUp, so only the connection carries over between tests.
    static void SetUpTestSuite() {
        pair_ = new testing::PeerPair();
        pair_->connect();
    }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }

    // The host feature gets the real overlay and the controller none; received_ gathers what the
    // host's service emits, and own_ what the controller's service emits for its own strokes.
    void SetUp() override {
        host_ = std::make_unique<AnnotationFeature>(PeerRole::host, pair_->host.get(), nullptr,
                                                    realOverlay());
        // With the origin fixed at (0, 0), event coordinates match root-window pixels, so the
        // arrow from (100, 100) to (300, 100) covers pixel (200, 100).
        host_->setOriginSource([] { return QPoint(0, 0); });
        controller_ = std::make_unique<AnnotationFeature>(
            PeerRole::controller, pair_->controller.get(), nullptr, nullptr);
        QObject::connect(host_->service(), &AnnotationService::event, &context_,
                         [this](const AnnotationEvent& e) { received_.push_back(e); });
        QObject::connect(controller_->service(), &AnnotationService::event, &context_,
                         [this](const AnnotationEvent& e) { own_.push_back(e); });
        // The sink's first callback counts remote input, the second counts guide calls and the
        // third ignores text; the tests expect both counters to stay 0 while a tool is chosen.
        mapper_.setSink({[this](const RemoteInputEvent&) { ++transport_; },
                         [this](int, int) { ++guides_; }, [](const QString&) {}});
        mapper_.setAnnotation(controller_.get());
    }

    // Every report is sent as a mouse with the same third argument, so only the kind and the
    // position change from step to step.
    void report(Kind kind, QPoint p) { mapper_.handle(kind, Device::Mouse, 1, p); }

    static testing::PeerPair* pair_;
    QObject context_;
    std::unique_ptr<AnnotationFeature> host_;
    std::unique_ptr<AnnotationFeature> controller_;
    SessionInputMapper mapper_;
    std::vector<AnnotationEvent> received_;
    std::vector<AnnotationEvent> own_;
    int transport_ = 0;
    int guides_ = 0;
};

testing::PeerPair* AnnotationSession::pair_ = nullptr;

TEST_F(AnnotationSession, PressMoveReleaseDrawsInEveryModeAndNothingReachesRemoteInput) {
    ASSERT_TRUE(host_->hasScreenOverlay()) << "the native library lacks the overlay";
    RootPixels screen;
    ASSERT_TRUE(screen.ok());
    // The null entry runs with no access mode set; all four runs must draw the same way.
    const std::optional<AccessMode> modes[] = {AccessMode::viewOnly, AccessMode::guide,
                                               AccessMode::fullControl, std::nullopt};
    bool first = true;
    for (const auto& mode : modes) {
        // Labels any failure with the mode, or with -1 for the null one.
        SCOPED_TRACE(mode ? int(*mode) : -1);
        received_.clear();
        own_.clear();
        mapper_.setMode(mode);
        controller_->setToolIndex(int(AnnotationFeature::Menu::Arrow));
        report(Kind::Move, {5, 5});   // no stroke yet: nothing
        report(Kind::Hover, {6, 6});  // hover never draws
        report(Kind::Down, {100, 100});
        report(Kind::Move, {150, 100});
        report(Kind::Move, {300, 100});
        // Down and two moves make a start and two points, three events, before the pen is lifted.
        ASSERT_TRUE(waitUntil([&] { return received_.size() >= 3; }, 10s));
        if (first) {
            // The arrow is on the host's screen while the pen is down.
            EXPECT_TRUE(waitUntil([&] { return reddish(screen.at(200, 100)); }, 5s))
                << std::hex << screen.at(200, 100);
        }
        report(Kind::Up, {300, 100});
        ASSERT_TRUE(waitUntil([&] { return received_.size() >= 4; }, 10s));
        // Exactly four events: the Move at (5, 5) before the Down and the Hover add nothing.
        ASSERT_EQ(received_.size(), 4u);
        EXPECT_EQ(received_[0].type, AnnotationEventType::start);
        EXPECT_EQ(received_[0].shape, AnnotationShape::arrow);
        EXPECT_EQ(received_[0].x, 100.0);
        EXPECT_EQ(received_[1].type, AnnotationEventType::point);
        EXPECT_EQ(received_[2].x, 300.0);
        EXPECT_EQ(received_[3].type, AnnotationEventType::end);
        EXPECT_EQ(received_[3].shape, AnnotationShape::arrow);
        // The end carries the tool's shape but a coordinate of 0, not the release point (300,
        // 100).
        EXPECT_EQ(received_[3].x, 0.0);
        for (const auto& e : received_) EXPECT_EQ(e.strokeId, received_[0].strokeId);
        // The sender's own stream shows the same events, so its picture draws them at once.
        EXPECT_EQ(own_, received_);
        // Both counters stay 0 in every mode, full control included: while a tool is chosen,
        // pointer reports go only to the annotation.
        EXPECT_EQ(transport_, 0);
        EXPECT_EQ(guides_, 0);
        EXPECT_FALSE(controller_->currentStroke().has_value());
        // Only the first run checks the screen, and it waits for the fade to finish before the
        // next mode starts.
        if (first) {
            // Gone from the host's screen after the fade.
            EXPECT_TRUE(waitUntil([&] { return !reddish(screen.at(200, 100)); }, 7s));
            first = false;
        }
    }

    // Changing the tool mid-stroke keeps the stroke; its next points carry the new tool.
    received_.clear();
    report(Kind::Down, {10, 10});
    controller_->setToolIndex(int(AnnotationFeature::Menu::Highlight));
    report(Kind::Move, {20, 20});
    // Cancel ends the stroke as Up does, so the third event is an end.
    report(Kind::Cancel, {20, 20});
    ASSERT_TRUE(waitUntil([&] { return received_.size() >= 3; }, 10s));
    EXPECT_EQ(received_[1].shape, AnnotationShape::highlight);
    EXPECT_EQ(received_[1].strokeId, received_[0].strokeId);
    EXPECT_EQ(received_[2].type, AnnotationEventType::end);

    // With the tool off the same gestures are remote input again.
    controller_->setToolIndex(int(AnnotationFeature::Menu::Off));
    // Full control makes this Down and Up remote input, counted in transport_; no wait comes
    // before the check, so the sink is called within handle.
    mapper_.setMode(AccessMode::fullControl);
    report(Kind::Down, {10, 10});
    report(Kind::Up, {10, 10});
    EXPECT_GT(transport_, 0);
}

// Malformed text, an oversized run of braces and a binary frame go straight through the
// controller's link, past its feature, so the host side is what must drop them.
TEST_F(AnnotationSession, BadEventsFromThePeerAreDroppedAndNothingIsDrawn) {
    RootPixels screen;
    const unsigned long before = screen.at(50, 50);
    const QString bad[] = {
        R"({"type":"start","strokeId":"x","shape":"arrow","x":1e400,"y":50})",
        R"({"type":"start","strokeId":"x","shape":"square","x":50,"y":50})",
        R"({"type":"start","strokeId":"x","shape":"arrow","x":50,"y":5e9})",
        R"({"type":"start","strokeId":")" + QString(101, 'x') +
            R"(","shape":"arrow","x":50,"y":50})",
        R"({"type":"start","strokeId":null,"shape":"arrow","x":50,"y":50})",
        R"({"type":"start","strokeId":"x","shape":"arrow","x":"50","y":50})",
        R"({"type":7,"strokeId":"x","shape":"arrow","x":50,"y":50})",
        R"({"type":"start")",
        R"(["start","x","arrow",50,50])",
        QString(),
        QString(60000, '{'),
    };
    for (const QString& text : bad) pair_->controller->sendText(SessionChannel::annotation, text);
    // Even a well-formed event is not delivered when it arrives as binary: received_ ends up
    // holding only the sentinel.
    pair_->controller->sendBinary(
        SessionChannel::annotation,
        QByteArray(R"({"type":"start","strokeId":"b","shape":"arrow","x":50,"y":50})"));
    // A valid event last: once it is here, everything before it has been handled.
    const AnnotationEvent sentinel{AnnotationEventType::clear, "s", AnnotationShape::arrow, 0, 0};
    pair_->controller->sendText(SessionChannel::annotation, QString::fromUtf8(sentinel.toJson()));
    ASSERT_TRUE(waitUntil([&] { return !received_.empty(); }, 10s));
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0], sentinel);
    // The root pixel at (50, 50), where the dropped events pointed, is unchanged.
    EXPECT_EQ(screen.at(50, 50), before);

    // Endless points on one stroke: the peer's stream goes on, the overlay keeps a bounded
    // stroke and the process stays well.
    pair_->controller->sendText(
        SessionChannel::annotation,
        R"({"type":"start","strokeId":"long","shape":"highlight","x":10.0,"y":400.0})");
    // x cycles from 10 to 309 at y 400; waiting for 25002 events counts the sentinel, the start
    // and all 25000 points, so the host's service emits every point even though the overlay keeps
    // a bounded stroke.
    for (int i = 0; i < 25000; ++i)
        pair_->controller->sendText(
            SessionChannel::annotation,
            QStringLiteral(
                R"({"type":"point","strokeId":"long","shape":"highlight","x":%1,"y":400.0})")
                .arg(10 + i % 300));
    ASSERT_TRUE(waitUntil([&] { return received_.size() >= 25002; }, 60s));
    host_->dispose();  // clears the overlay
}

TEST(AnnotationOverlayItem, DrawsArrowCircleAndHighlightScaledToItsSize) {
    QQuickWindow window;
    window.resize(640, 360);
    window.setColor(QColor(0x30, 0x30, 0x30));
    AnnotationOverlayItem item(window.contentItem());
    item.setSize(QSizeF(640, 360));
    // A 1280x720 frame on a 640x360 item halves every coordinate: the arrow from (100, 100) to
    // (500, 100) lands on y 50 from x 50 to 250, so (150, 50) is on it and (150, 60) is beside it.
    item.setFrameSize(QSize(1280, 720));  // drawn at half size
    item.apply({AnnotationEventType::start, "a", AnnotationShape::arrow, 100, 100});
    item.apply({AnnotationEventType::point, "a", AnnotationShape::arrow, 500, 100});
    // Centre (800, 200) and the point (900, 200) give a frame radius of 100; halved, that is
    // centre (400, 100) and radius 50, the pixels checked below.
    item.apply({AnnotationEventType::start, "c", AnnotationShape::circle, 800, 200});
    item.apply({AnnotationEventType::point, "c", AnnotationShape::circle, 900, 200});
    item.apply({AnnotationEventType::start, "h", AnnotationShape::highlight, 100, 500});
    // Twenty zigzag points from x 140 to 900 at y 500 or 560; the start (100, 500) halves to (50,
    // 250), the pixel checked for yellow.
    for (int i = 1; i <= 20; ++i)
        item.apply({AnnotationEventType::point, "h", AnnotationShape::highlight, 100.0 + i * 40,
                    500.0 + (i % 2) * 60});
    // Only the circle is ended, so only it fades; the arrow and the highlight have no end and
    // stay, which is why the count falls to 2.
    item.apply({AnnotationEventType::end, "c", AnnotationShape::arrow, 0, 0});
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isExposed(); }, 5s));
    QImage shot;
    // Grabs again and again until the arrow's red shows, because the first grabs may come before
    // the strokes are rendered.
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = window.grabWindow();
            return !shot.isNull() && shot.pixelColor(150, 50).red() > 0xE0;
        },
        5s));
    EXPECT_LT(shot.pixelColor(150, 60).red(), 0x60);        // beside the line
    EXPECT_GT(shot.pixelColor(400 + 50, 100).red(), 0xC0);  // on the circle (radius 50)
    EXPECT_LT(shot.pixelColor(400, 100).red(), 0x60);       // its centre
    EXPECT_GT(shot.pixelColor(50, 250).green(), 0x80);      // the yellow highlight
    if (const QByteArray dir = qgetenv("QUORVEL_ANNOTATION_SHOTS"); !dir.isEmpty())
        shot.save(QString::fromUtf8(dir) + "/annotation_overlay_item.png");
    // After the end the circle fades out and goes; the strokes still being drawn stay.
    EXPECT_TRUE(waitUntil([&] { return item.strokeCount() == 2; }, 6s));
    // clear removes the two remaining strokes at once, with no wait.
    item.apply({AnnotationEventType::clear, "", AnnotationShape::arrow, 0, 0});
    EXPECT_EQ(item.strokeCount(), 0);
}

// The feature has no link and no overlay; only its tool choice is exercised, through the QML menu.
TEST(AnnotationToolMenu, ChoosesTheToolFromTheAppBar) {
    AnnotationFeature feature(PeerRole::controller, nullptr, nullptr, nullptr);
    QQmlApplicationEngine engine;
    QStringList warnings;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, &engine,
                     [&](const QList<QQmlError>& list) {
                         for (const auto& w : list) warnings << w.toString();
                     });
    // Initial properties fill the required property theFeature before the root object is
    // completed.
    engine.setInitialProperties({{"theFeature", QVariant::fromValue<QObject*>(&feature)}});
    engine.loadData(
        R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel
ApplicationWindow {
    required property var theFeature
    width: 480; height: 320; visible: true
    header: ToolBar {
        Row {
            anchors.right: parent.right
            AnnotationToolButton { feature: theFeature }
        }
    }
    Label { anchors.centerIn: parent; text: "Picture" }
})",
        QUrl(QStringLiteral(
            "qrc:/Quorvel/screens/qml/AnnotationMenuTestRoot.qml")));  // beside the app's QML
    // Exactly one root object means the QML loaded; if not, the collected warnings tell why.
    ASSERT_EQ(engine.rootObjects().size(), 1) << warnings.join('\n').toStdString();
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_TRUE(window);
    auto* button = window->findChild<QQuickItem*>("annotationToolButton");
    ASSERT_TRUE(button);
    // Invokes the button's clicked signal directly instead of sending mouse events.
    QMetaObject::invokeMethod(button, "clicked");
    auto* menu = button->findChild<QObject*>("annotationMenu");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }, 5s));
    // Four entries in the menu; itemAt(2) is the third, expected to be Circle.
    EXPECT_EQ(menu->property("count").toInt(), 4);
    QQuickItem* circle = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, circle), Q_ARG(int, 2));
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->property("text").toString(), QStringLiteral("Circle"));
    EXPECT_EQ(circle->property("height").toDouble(), 48.0);
    if (const QByteArray dir = qgetenv("QUORVEL_ANNOTATION_SHOTS"); !dir.isEmpty())
        window->grabWindow().save(QString::fromUtf8(dir) + "/annotation_menu.png");
    // Triggering the item sets the tool and marks it chosen before the call returns, since the
    // checks follow with no wait.
    QMetaObject::invokeMethod(circle, "triggered");
    EXPECT_EQ(feature.tool(), AnnotationShape::circle);
    EXPECT_TRUE(feature.toolChosen());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

}  // namespace
}  // namespace quorvel
