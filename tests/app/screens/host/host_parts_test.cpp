// The host screen's smaller parts: the QR code's modules, the monitor list without a library,
// and replacing the device code.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/support/wait.h"
#include "providers/app_container.h"
#include "screens/device_code_model.h"
#include "screens/monitor_list.h"
#include "screens/qr_code_item.h"
#include "services/device_identity.h"

using namespace quorvel;

namespace {

// A text to encode and the module count per side its symbol must have.
struct QrCase {
    const char* text;
    int modules;
};

class QrCode : public ::testing::TestWithParam<QrCase> {};

// Every module is a uniform square of whole pixels, the quiet zone around the symbol is white,
// and the finder pattern sits in the corner where it belongs.
TEST_P(QrCode, DrawsWholePixelModulesInsideAQuietZone) {
    const QrCase& c = GetParam();
    QrCodeItem item;
    item.setText(QString::fromUtf8(c.text));
    ASSERT_EQ(item.moduleCount(), c.modules);
    const QrMatrix& m = item.matrix();

    for (int side : {132, 200, 264}) {
        item.setSize(QSizeF(side, side));
        QImage image(side, side, QImage::Format_RGB32);
        // Red is a colour paint never uses, so any pixel left unpainted fails the colour checks
        // below.
        image.fill(Qt::red);
        QPainter painter(&image);
        item.paint(&painter);
        painter.end();

        // The symbol is drawn with whole pixels per module and centred, so its left and top offset
        // is half of what remains of the side.
        const int module = QrCodeItem::modulePixels(side, m.size);
        ASSERT_GE(module, 1);
        const int symbol = module * m.size;
        const int left = (side - symbol) / 2;
        // The margin must hold at least the quiet zone's module count in pixels.
        ASSERT_GE(left, module * QrCodeItem::kQuietZone) << "quiet zone at " << side;
        for (int my = 0; my < m.size; ++my) {
            for (int mx = 0; mx < m.size; ++mx) {
                const QRgb want = m.dark(mx, my) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                for (int py = 0; py < module; ++py)
                    for (int px = 0; px < module; ++px)
                        ASSERT_EQ(image.pixel(left + mx * module + px, left + my * module + py),
                                  want)
                            << "module " << mx << "," << my << " at side " << side;
            }
        }
        // The first row and column lie outside the symbol, so they must be painted white and not
        // left red.
        for (int i = 0; i < side; ++i) {
            ASSERT_EQ(image.pixel(i, 0), qRgb(255, 255, 255));
            ASSERT_EQ(image.pixel(0, i), qRgb(255, 255, 255));
        }
    }
    // Finder pattern: a dark 7x7 ring with a dark 3x3 centre, top left.
    for (int i = 0; i < 7; ++i) {
        // Rows 0 and 6 and columns 0 and 6 form the dark outer ring of the finder pattern.
        EXPECT_TRUE(m.dark(i, 0) && m.dark(0, i) && m.dark(i, 6) && m.dark(6, i));
    }
    // Inside the ring lies a light band, then the dark centre around module (3,3).
    EXPECT_FALSE(m.dark(1, 1));
    EXPECT_TRUE(m.dark(3, 3));
}

// The longer text needs a larger symbol: 25 modules per side against 21.
INSTANTIATE_TEST_SUITE_P(Texts, QrCode,
                         ::testing::Values(QrCase{"123456789", 21},
                                           QrCase{"quorvel://connect/123456789", 25}));

TEST(QrCode, EmptyTextDrawsNoSymbol) {
    QrCodeItem item;
    item.setText(QStringLiteral("1"));
    // Clearing the text must drop the earlier symbol, not keep it.
    item.setText(QString());
    EXPECT_EQ(item.moduleCount(), 0);
    item.setSize(QSizeF(50, 50));
    QImage image(50, 50, QImage::Format_RGB32);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    // The image was never filled, so white here means paint cleared the area itself.
    EXPECT_EQ(image.pixel(25, 25), qRgb(255, 255, 255));
}

TEST(MonitorList, WithoutTheNativeLibraryThereIsNothingToChoose) {
    // A library path that does not exist leaves the list empty.
    MonitorList list(QStringList{QStringLiteral("/nonexistent/quorvel_native.so")});
    EXPECT_TRUE(list.available().isEmpty());
}

TEST(DeviceCode, NewCodeReplacesTheOldOneAndIsAnnounced) {
    QTemporaryDir dir;
    AppContainer container({dir.filePath("data"), dir.filePath("docs")});
    DeviceCodeModel model;
    model.setApp(&container);
    // componentComplete starts loading the device code; it arrives asynchronously, hence the wait.
    model.componentComplete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.code().isEmpty(); }, 10'000));
    const QString old = model.code();
    // The key is read now so the test can check that replacing the code also replaces it.
    const QString key = test::wait(container.deviceIdentity()->hostKey());
    QSignalSpy notices(&model, &DeviceCodeModel::notice);

    model.replaceCode();
    model.replaceCode();  // a second tap while the first runs changes nothing more
    // Exactly one notice and no longer busy means the second call was ignored while the first ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() == 1 && !model.busy(); }, 10'000));
    const QString fresh = model.code();
    EXPECT_NE(fresh, old);
    // Nine digits with no leading zero.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(fresh).hasMatch());
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Your new code is ") + fresh);
    EXPECT_EQ(test::wait(container.deviceIdentity()->hostCode()), fresh);
    EXPECT_NE(test::wait(container.deviceIdentity()->hostKey()), key);
    // A short extra wait catches any late second notice.
    QTest::qWait(100);
    EXPECT_EQ(notices.count(), 1);
}

}  // namespace
