/*
 * Turns a text into a grid of QR modules through libqrencode and paints that grid as black squares
 * of whole pixels, centred on white. setText() encodes once per new text and keeps the result in
 * matrix_, so paint() only reads the stored grid and never encodes. An empty or unencodable text
 * leaves the grid empty and the item plain white.
 */
#include "screens/qr_code_item.h"

#include <QPainter>
#include <algorithm>
#include <memory>

#include <qrencode.h>

namespace quorvel {

QrMatrix QrMatrix::encode(const QString& text) {
    QrMatrix out;
    if (text.isEmpty()) return out;
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the encoder choose the smallest version that fits, and the last argument 1
    // keeps letters case-sensitive; the deleter frees the symbol on every return path.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0) return out;
    out.size = code->width;
    out.modules.resize(out.size * out.size);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (int i = 0; i < out.size * out.size; ++i) out.modules[i] = (code->data[i] & 1) != 0;
    return out;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Sharp module edges: no smoothing of the squares.
    setAntialiasing(false);
    // Declaring the item opaque holds because paint() covers the whole item with white before it
    // draws any module.
    setOpaquePainting(true);
}

void QrCodeItem::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    matrix_ = QrMatrix::encode(text);
    emit textChanged();
    update();
}

int QrCodeItem::modulePixels(int side, int moduleCount) {
    if (moduleCount <= 0) return 0;
    // The symbol plus four light modules on each side must fit the side. Example: a 200-pixel side
    // and 21 modules give 200 / (21 + 8) = 6 pixels per module. The result is never below 1.
    return std::max(1, side / (moduleCount + 2 * kQuietZone));
}

void QrCodeItem::paint(QPainter* painter) {
    const int width = static_cast<int>(this->width());
    const int height = static_cast<int>(this->height());
    // Always dark on white, also in the dark theme: that is what scanners expect.
    painter->fillRect(0, 0, width, height, Qt::white);
    if (matrix_.isEmpty()) return;
    const int side = std::min(width, height);
    const int module = modulePixels(side, matrix_.size);
    const int symbol = module * matrix_.size;
    // Centring: with 6-pixel modules and 21 modules the symbol is 126 pixels wide, so a 200-pixel
    // item starts it at 37, which leaves more than the 24 pixels the quiet zone needs.
    const int left = (width - symbol) / 2;
    const int top = (height - symbol) / 2;
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < matrix_.size; ++y) {
        for (int x = 0; x < matrix_.size; ++x) {
            if (matrix_.dark(x, y))
                painter->fillRect(left + x * module, top + y * module, module, module, Qt::black);
        }
    }
}

}  // namespace quorvel
