// The windows drawn without a GPU (Qt Quick's software renderer, chosen where OpenGL is emulated
// on the processor): the controls keep their backgrounds, the remote picture is painted without
// seams between its tiles, the cursor leaves nothing behind, and nothing is drawn while nothing
// changes. Its own process: the renderer is chosen once, before the first window.
#include "app/services/screen/screen_test_support.h"
#include "models/frame_packet.h"
#include "providers/render_backend.h"
#include "screens/remote_picture_item.h"
#include "services/screen/frame_compositor.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

using namespace quorvel;
using namespace quorvel::screen_test;
using namespace std::chrono_literals;

namespace {

class SoftwareRenderer : public testing::Environment {
public:
    void SetUp() override { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new SoftwareRenderer);

// A Material dialog with a raised "Allow" button over a red page.
constexpr char kDialogQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 480; height: 360; visible: true
    Material.theme: Material.Light
    Material.accent: Material.Blue
    Rectangle { anchors.fill: parent; color: "#ff0000" }
    Dialog {
        objectName: "dialog"
        x: 60; y: 60; width: 360; height: 240
        title: "Allow?"
        Component.onCompleted: open()
        footer: DialogButtonBox {
            Button {
                objectName: "allow"
                text: "Allow"
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
)";

struct Shown {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

Shown showDialog(bool adapted) {
    Shown shown{std::make_unique<QQmlEngine>(), nullptr};
    if (adapted) adaptStyleToRenderer(*shown.engine);
    QQmlComponent component(shown.engine.get());
    component.setData(kDialogQml, QUrl(QStringLiteral("qrc:/software_rendering_test/Dialog.qml")));
    shown.window.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!shown.window) ADD_FAILURE() << component.errorString().toStdString();
    return shown;
}

bool isRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

}  // namespace

TEST(SoftwareRendering, ChoosesTheSoftwareRendererForProcessorRasterisers) {
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
                             "GDI Generic", "Microsoft Basic Render Driver"})
        EXPECT_TRUE(isSoftwareRasteriser(QString::fromLatin1(name))) << name;
    for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600",
                             "NVIDIA GeForce GTX 1060/PCIe/SSE2", "virgl"})
        EXPECT_FALSE(isSoftwareRasteriser(QString::fromLatin1(name))) << name;
}

// The style draws a dialog's and a raised button's background through a shader effect, which
// software drawing leaves out: the page shows through the dialog and the button is white text on
// nothing. With the style adapted both are drawn.
TEST(SoftwareRendering, DialogsKeepTheirBackgrounds) {
    ASSERT_TRUE(usesSoftwareRenderer());
    for (const bool adapted : {false, true}) {
        SCOPED_TRACE(adapted ? "adapted" : "as the style draws it");
        Shown shown = showDialog(adapted);
        ASSERT_TRUE(shown.window);
        auto* dialogItem = shown.window->findChild<QObject*>(QStringLiteral("dialog"));
        auto* allow = shown.window->findChild<QQuickItem*>(QStringLiteral("allow"));
        ASSERT_TRUE(dialogItem && allow);
        // Inside the dialog, away from its text; and inside the button, left of its label.
        const QPoint inDialog(80, 180);
        QPoint inButton;
        QImage shot;
        const bool settled = waitUntil(
            [&] {
                if (!allow->isVisible() || allow->width() <= 0) return false;
                inButton = allow->mapToScene(QPointF(4, allow->height() / 2)).toPoint();
                shot = shown.window->grabWindow();
                if (shot.isNull()) return false;
                const QRgb button = shot.pixel(inButton);
                const QRgb dialog = shot.pixel(inDialog);
                return adapted ? !isRed(dialog) && qBlue(button) > 180 && qRed(button) < 120
                               : isRed(dialog);
            },
            10s);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(settled) << "dialog pixel " << std::hex << shot.pixel(inDialog)
                             << " button pixel " << shot.pixel(inButton);
    }
}

// A fitted picture is painted tile by tile; every window pixel under the picture shows it, even
// where scaled tiles meet, and an idle picture draws no frames.
TEST(SoftwareRendering, FittedPictureHasNoSeamsAndIdleDrawsNothing) {
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(701, 351);
    FrameCompositor compositor([] {}, [] {});
    // Parented after it is made, as QML does: it then follows its window. It goes before the
    // compositor it shows and the window it is in.
    auto owned = std::make_unique<RemotePictureItem>();
    RemotePictureItem* item = owned.get();
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(701, 351));
    item->setCompositor(&compositor);
    window.show();
    compositor.onPayload(FramePacket::buildDelta(
        true, 1024, 512, {{0, 0, 1024, 512, solidJpeg(1024, 512, Qt::blue)}}));
    ASSERT_TRUE(waitUntil([&] { return item->uploadedTiles() == 8; }, 10s));
    const QRect drawn = item->pictureRect().toAlignedRect().intersected(QRect(0, 0, 701, 351));
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = window.grabWindow();
            return !shot.isNull() && qBlue(shot.pixel(drawn.center())) > 200;
        },
        10s));
    // Inside the picture by a pixel (its own edge may blend with the window): all blue.
    const QRect inner = drawn.adjusted(1, 1, -1, -1);
    int gaps = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (qBlue(shot.pixel(x, y)) < 200 || qRed(shot.pixel(x, y)) > 60) ++gaps;
    EXPECT_EQ(gaps, 0) << "pixels of the page between tiles of " << inner.width() << "x"
                       << inner.height();

    // A delta is drawn (a frame is swapped) ...
    const int before = item->windowFrames();
    compositor.onPayload(FramePacket::buildDelta(false, 1024, 512,
                                                 {{256, 256, 64, 64, solidJpeg(64, 64, Qt::red)}}));
    ASSERT_TRUE(waitUntil([&] { return item->windowFrames() > before; }, 10s));
    // ... and then nothing while nothing changes.
    const int settled = item->windowFrames();
    waitUntil([&] { return item->windowFrames() != settled; }, 1500ms);
    EXPECT_EQ(item->windowFrames(), settled) << "frames drawn for an unchanged picture";
}
