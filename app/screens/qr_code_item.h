// A QR code of a short text (the host's code), drawn with whole-pixel modules on a light
// square with the standard four-module quiet zone, so that cameras read it at any size.
//
// Threads: UI thread; paint() runs where QQuickPaintedItem calls it.
#pragma once

#include <qqmlintegration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>

namespace quorvel {

// The modules of one QR symbol, row by row (true = dark).
struct QrMatrix {
    int size = 0;
    QVector<bool> modules;
    bool dark(int x, int y) const { return modules[y * size + x]; }
    bool isEmpty() const { return size == 0; }
    // Error correction level M, byte mode, the smallest version that fits. Empty for an empty
    // text or when the encoder fails.
    static QrMatrix encode(const QString& text);
};

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Modules per side of the symbol, without the quiet zone (0 without a text).
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY textChanged)

public:
    static constexpr int kQuietZone = 4;  // modules of light border on each side

    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    int moduleCount() const { return matrix_.size; }
    const QrMatrix& matrix() const { return matrix_; }

    // Where the symbol with its quiet zone is drawn inside a square of `side` pixels, and the
    // pixel size of one module: whole pixels, centred.
    static int modulePixels(int side, int moduleCount);

    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString text_;
    QrMatrix matrix_;
};

}  // namespace quorvel
