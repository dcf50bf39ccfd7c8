// The controller's pointer mapping: frame pixels from the drawn picture, and which remote
// input events each pointer report produces in each access mode.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "screens/remote_picture_item.h"
#include "screens/session_input_mapper.h"

using namespace quorvel;
using Kind = SessionInputMapper::PointerKind;
using Device = SessionInputMapper::PointerDevice;
using T = RemoteInputEventType;

namespace {

// What reached the session controller, in order: "move 10,20", "leftDown 10,20",
// "wheel 10,20 120", "guide 10,20".
struct Recorder {
    // Each entry is one report in the text forms listed above, in the order the sink got it; the
    // cases compare the whole vector, so both count and order matter.
    std::vector<std::string> sent;

    // Returns a Sink of two callbacks: the first turns remote input events into text through
    // describe, the second records guide positions. Both capture this, so the Recorder must
    // outlive any mapper using the sink; the tests declare the recorder before the mapper for that
    // reason.
    SessionInputMapper::Sink sink() {
        return {[this](const RemoteInputEvent& e) { sent.push_back(describe(e)); },
                [this](int x, int y) {
                    sent.push_back("guide " + std::to_string(x) + "," + std::to_string(y));
                }};
    }
    // Picks the event's name by the integer value of its type, so the table's order must follow
    // RemoteInputEventType. It also checks that pointer events carry no key code or sequence
    // number and that only wheel events carry a delta; a failed check is reported as a test
    // failure and does not change the returned text.
    static std::string describe(const RemoteInputEvent& e) {
        static const char* names[] = {"move",    "leftDown",   "leftUp",   "rightDown",
                                      "rightUp", "middleDown", "middleUp", "wheel",
                                      "keyDown", "keyUp",      "text"};
        std::string s = names[int(e.type())];
        s += " " + std::to_string(e.x()) + "," + std::to_string(e.y());
        // Only wheel events get their delta appended, for example "wheel 6,6 120".
        if (e.type() == T::mouseWheel) s += " " + std::to_string(e.wheelDelta());
        EXPECT_EQ(e.vkCode(), 0);
        EXPECT_EQ(e.seq(), 0);
        if (e.type() != T::mouseWheel) {
            EXPECT_EQ(e.wheelDelta(), 0);
        }
        return s;
    }
};

// One pointer report fed to handle. buttons is a bit mask of kLeft, kRight and kMiddle; wheelDy
// matters only for Scroll and defaults to 0.
struct Step {
    Kind kind;
    Device device;
    int buttons;
    QPoint at;
    double wheelDy = 0;
};

// An empty mode means no mode has been set yet; expected is the full ordered output for all steps.
struct Case {
    const char* name;
    std::optional<AccessMode> mode;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

// These are combined with |, so kRight | kMiddle is 6, and the mapper then picks right over
// middle.
constexpr int kLeft = 1, kRight = 2, kMiddle = 4;

}  // namespace

// The wheel case traces as follows. The first -100 at 6,6 sends a move and then a delta of -100 ×
// -1.2 = 120. The second -100 at the same spot sends no new move. The +0.3 scroll gives -0.36,
// which rounds to 0, so nothing is sent, not even a move to 9,9. The +50 scroll gives -60.
TEST(SessionInputMapper, PointerReportsBecomeRemoteInputByMode) {
    const auto full = AccessMode::fullControl;
    const std::vector<Case> cases = {
        {"click at an unchanged position: forced move, down; release sends only up",
         full,
         {{Kind::Hover, Device::Mouse, 0, {10, 20}},
          {Kind::Down, Device::Mouse, kLeft, {10, 20}},
          {Kind::Up, Device::Mouse, 0, {10, 20}}},
         {"move 10,20", "move 10,20", "leftDown 10,20", "leftUp 10,20"}},
        {"right button pair",
         full,
         {{Kind::Down, Device::Mouse, kRight, {5, 5}}, {Kind::Up, Device::Mouse, 0, {5, 5}}},
         {"move 5,5", "rightDown 5,5", "rightUp 5,5"}},
        {"middle button pair; secondary wins over middle",
         full,
         {{Kind::Down, Device::Mouse, kMiddle, {1, 1}},
          {Kind::Up, Device::Mouse, 0, {1, 1}},
          {Kind::Down, Device::Mouse, kRight | kMiddle, {1, 1}},
          {Kind::Cancel, Device::Mouse, 0, {1, 1}}},
         {"move 1,1", "middleDown 1,1", "middleUp 1,1", "move 1,1", "rightDown 1,1",
          "rightUp 1,1"}},
        {"pen and touch always press left",
         full,
         {{Kind::Down, Device::Pen, kRight, {3, 4}},
          {Kind::Up, Device::Pen, 0, {3, 4}},
          {Kind::Down, Device::Touch, kMiddle, {3, 4}},
          {Kind::Up, Device::Touch, 0, {3, 4}}},
         {"move 3,4", "leftDown 3,4", "leftUp 3,4", "move 3,4", "leftDown 3,4", "leftUp 3,4"}},
        {"drag sends moves only while a button is down; release elsewhere moves first",
         full,
         {{Kind::Move, Device::Mouse, 0, {1, 1}},
          {Kind::Down, Device::Mouse, kLeft, {2, 2}},
          {Kind::Move, Device::Mouse, kLeft, {3, 3}},
          {Kind::Move, Device::Mouse, kLeft, {3, 3}},
          {Kind::Up, Device::Mouse, 0, {4, 4}},
          {Kind::Move, Device::Mouse, 0, {5, 5}}},
         {"move 2,2", "leftDown 2,2", "move 3,3", "move 4,4", "leftUp 4,4"}},
        {"mouse hover moves (de-duplicated); touch hover sends nothing",
         full,
         {{Kind::Hover, Device::Mouse, 0, {7, 7}},
          {Kind::Hover, Device::Mouse, 0, {7, 7}},
          {Kind::Hover, Device::Touch, 0, {8, 8}},
          {Kind::Hover, Device::Pen, 0, {9, 9}}},
         {"move 7,7"}},
        {"wheel -100 gives 120 after a move; +0.3 rounds to nothing; +50 gives -60",
         full,
         {{Kind::Scroll, Device::Mouse, 0, {6, 6}, -100},
          {Kind::Scroll, Device::Mouse, 0, {6, 6}, -100},
          {Kind::Scroll, Device::Mouse, 0, {9, 9}, 0.3},
          {Kind::Scroll, Device::Mouse, 0, {6, 6}, 50}},
         {"move 6,6", "wheel 6,6 120", "wheel 6,6 120", "wheel 6,6 -60"}},
        {"up or cancel without a remembered button sends nothing",
         full,
         {{Kind::Up, Device::Mouse, 0, {1, 2}},
          {Kind::Cancel, Device::Mouse, 0, {1, 2}},
          {Kind::Other, Device::Mouse, 0, {1, 2}}},
         {}},
        {"Guide: every report is a guide position, repeats too; a press adds one left down",
         AccessMode::guide,
         {{Kind::Hover, Device::Mouse, 0, {1, 1}},
          {Kind::Hover, Device::Mouse, 0, {1, 1}},
          {Kind::Down, Device::Mouse, kRight, {2, 2}},
          {Kind::Move, Device::Mouse, kRight, {3, 3}},
          {Kind::Up, Device::Mouse, 0, {3, 3}},
          {Kind::Scroll, Device::Mouse, 0, {4, 4}, -100}},
         {"guide 1,1", "guide 1,1", "guide 2,2", "leftDown 2,2", "guide 3,3", "guide 3,3",
          "guide 4,4"}},
        {"View Only sends nothing",
         AccessMode::viewOnly,
         {{Kind::Hover, Device::Mouse, 0, {1, 1}},
          {Kind::Down, Device::Mouse, kLeft, {1, 1}},
          {Kind::Up, Device::Mouse, 0, {1, 1}},
          {Kind::Scroll, Device::Mouse, 0, {1, 1}, -100}},
         {}},
        {"no mode yet sends nothing",
         std::nullopt,
         {{Kind::Down, Device::Mouse, kLeft, {1, 1}}},
         {}},
    };
    // Each case gets a fresh Recorder and mapper, so the last sent position and any remembered
    // button do not leak from one case into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        SessionInputMapper mapper;
        mapper.setSink(recorder.sink());
        mapper.setMode(c.mode);
        for (const Step& s : c.steps) mapper.handle(s.kind, s.device, s.buttons, s.at, s.wheelDy);
        EXPECT_EQ(recorder.sent, c.expected);
    }
}

// The last sent position outlives mode changes: back in Full Control, the position sent
// before Guide is still de-duplicated.
TEST(SessionInputMapper, StateSurvivesModeChanges) {
    Recorder recorder;
    SessionInputMapper mapper;
    mapper.setSink(recorder.sink());
    mapper.setMode(AccessMode::fullControl);
    mapper.handle(Kind::Hover, Device::Mouse, 0, {5, 5});
    mapper.setMode(AccessMode::guide);
    mapper.handle(Kind::Hover, Device::Mouse, 0, {6, 6});
    mapper.setMode(AccessMode::fullControl);
    // The guide report to 6,6 did not replace the remembered move position, so this hover at 5,5
    // is treated as a repeat and sends nothing.
    mapper.handle(Kind::Hover, Device::Mouse, 0, {5, 5});
    EXPECT_EQ(recorder.sent, (std::vector<std::string>{"move 5,5", "guide 6,6"}));
}

// The local point is scaled by frame over rect and clamped to the last pixel. For example, 400 /
// 800 × 1920 gives 960, and 800 / 800 × 1920 gives 1920, clamped to 1919. Fractions are cut off,
// so 640.7 becomes 640. An empty rect or an empty frame gives no pixel at all.
TEST(SessionInputMapper, LocalPositionsBecomeClampedFramePixels) {
    struct Mapping {
        QPointF local;
        QSizeF rect;
        QSize frame;
        std::optional<QPoint> expected;
    };
    // 1920x1080 contained in 800x600 is drawn 800x450.
    const QSizeF wide(800, 450);
    const QSize hd(1920, 1080);
    const std::vector<Mapping> table = {
        {{0, 0}, wide, hd, QPoint(0, 0)},
        {{800, 450}, wide, hd, QPoint(1919, 1079)},  // bottom-right corner
        {{400, 225}, wide, hd, QPoint(960, 540)},
        {{-35, 500}, wide, hd, QPoint(0, 1079)},  // dragged outside: nearest edge
        {{900, -10}, wide, hd, QPoint(1919, 0)},
        {{799.9, 449.9}, wide, hd, QPoint(1919, 1079)},
        {{640.7, 511.2}, {1280, 1024}, {1280, 1024}, QPoint(640, 511)},
        {{10, 10}, {0, 450}, hd, std::nullopt},
        {{10, 10}, wide, {0, 0}, std::nullopt},
    };
    for (const Mapping& m : table) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(m.local.x()).arg(m.local.y()).toStdString());
        EXPECT_EQ(SessionInputMapper::toFramePixel(m.local, m.rect, m.frame), m.expected);
    }
}

// From a point of the page to the host pixel it lands on, as the viewer places the picture:
// fitted into the page, at actual size (scrolled), and in full screen.
TEST(SessionInputMapper, ViewerModesMapPagePointsToHostPixels) {
    // ratio is the screen's device pixel ratio; placed is the rectangle that placePicture is
    // expected to return.
    struct Case {
        const char* what;
        QSizeF space;  // the picture's item: the page, or the scrolled content at actual size
        bool actualSize;
        qreal ratio;
        QPointF local;  // in the item (scrolling moves the item, not the point's meaning)
        QRectF placed;
        QPoint expected;
    };
    const QSize hd(1920, 1080);
    const std::vector<Case> table = {
        {"fit, letterboxed", {800, 600}, false, 1, {400, 300}, {0, 75, 800, 450}, {960, 540}},
        {"fit, bottom-right", {800, 600}, false, 1, {800, 525}, {0, 75, 800, 450}, {1919, 1079}},
        {"full screen 1:1",
         {1920, 1080},
         false,
         1,
         {1210.5, 770.2},
         {0, 0, 1920, 1080},
         {1210, 770}},
        {"full screen, smaller screen",
         {1366, 768},
         false,
         1,
         {683, 384},
         {0.333, 0, 1365.333, 768},
         {960, 540}},
        {"actual size, scrolled content",
         {1920, 1080},
         true,
         1,
         {1500, 900},
         {0, 0, 1920, 1080},
         {1500, 900}},
        {"actual size in a larger page: centred",
         {2000, 1200},
         true,
         1,
         {1000, 600},
         {40, 60, 1920, 1080},
         {960, 540}},
        {"actual size on a 2x screen",
         {960, 540},
         true,
         2,
         {100.25, 50.5},
         {0, 0, 960, 540},
         {200, 101}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // Fit mode scales by the smaller side. For 800x600 that is 800 / 1920, giving 800x450,
        // centred at y = (600 - 450) / 2 = 75. For the 1366x768 screen the height limits instead:
        // 768 / 1080 × 1920 = 1365.333 wide, so x = (1366 - 1365.333) / 2 = 0.333. At actual size
        // on a 2x screen the picture is 960x540 logical, so the point 100.25,50.5 maps to
        // 200.5,101 and lands on pixel 200,101.
        const QRectF placed = RemotePictureItem::placePicture(c.space, hd, c.actualSize, c.ratio);
        // A tolerance of 0.01 allows for the rounded thirds in the smaller-screen case.
        EXPECT_NEAR(placed.x(), c.placed.x(), 0.01);
        EXPECT_NEAR(placed.y(), c.placed.y(), 0.01);
        EXPECT_NEAR(placed.width(), c.placed.width(), 0.01);
        EXPECT_NEAR(placed.height(), c.placed.height(), 0.01);
        // The pointer area sits on the placed rectangle: positions are relative to it.
        EXPECT_EQ(SessionInputMapper::toFramePixel(c.local - placed.topLeft(), placed.size(), hd),
                  c.expected);
    }
}

// The full path QML takes: local position in the picture rectangle, wheel as Qt reports it.
TEST(SessionInputMapper, PointerEntryMapsPositionAndWheel) {
    // pointer takes plain ints in this order: kind, device, buttons, position, picture size, frame
    // size, wheel angle and pixel deltas. It is the entry used from QML, so the kind and device
    // arrive unchecked.
    Recorder recorder;
    SessionInputMapper mapper;
    mapper.setSink(recorder.sink());
    mapper.setMode(AccessMode::fullControl);
    // One notch up (angle +120) is a scroll of -100 logical pixels: delta 120.
    mapper.pointer(int(Kind::Scroll), int(Device::Mouse), 0, 400, 225, 800, 450, 1920, 1080, 120,
                   0);
    // A touchpad's pixel delta wins over its angle.
    mapper.pointer(int(Kind::Scroll), int(Device::Mouse), 0, 400, 225, 800, 450, 1920, 1080, 120,
                   -10);
    // Out-of-range kinds and empty pictures are ignored.
    mapper.pointer(99, int(Device::Mouse), 1, 1, 1, 800, 450, 1920, 1080);
    // A 0x0 frame cannot be mapped, so this press is dropped even though a button is down. The
    // kind 99 report on the line before is likewise ignored.
    mapper.pointer(int(Kind::Down), int(Device::Mouse), 1, 1, 1, 800, 450, 0, 0);
    // The first scroll at 400,225 in an 800x450 picture maps to 960,540 and sends a move first. An
    // angle of 120 ends as 120. A pixel delta of -10 wins over its angle and ends as -12.
    EXPECT_EQ(recorder.sent,
              (std::vector<std::string>{"move 960,540", "wheel 960,540 120", "wheel 960,540 -12"}));
}
