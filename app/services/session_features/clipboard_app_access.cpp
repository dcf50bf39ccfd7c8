// ClipboardImageAccess through QClipboard, for desktops whose clipboard the native library cannot
// reach (Wayland: a client sees and sets the clipboard through its own connection only).
#include "services/session_features/clipboard_app_access.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstring>

namespace quorvel {

// The acquire load pairs with the release increment in the change handler, so a reader on another
// thread sees each counted change.
uint32_t appChangeToken(const ClipboardImageAccess::AppClipboard& app) {
    return app.changes.load(std::memory_order_acquire);
}

std::shared_ptr<ClipboardImageAccess> ClipboardImageAccess::createFromAppClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return nullptr;
    auto app = std::make_shared<AppClipboard>();
    AppClipboard* raw = app.get();
    // The connection lives on app->watcher, so it ends when the AppClipboard is destroyed and raw
    // is never used after that. Only the Clipboard mode is counted; selection changes are not.
    QObject::connect(clipboard, &QClipboard::changed, &app->watcher, [raw](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) raw->changes.fetch_add(1, std::memory_order_release);
    });
    // The counter starts at 1 and only grows, so changeToken differs after any clipboard change
    // seen on the UI thread.
    return std::shared_ptr<ClipboardImageAccess>(new ClipboardImageAccess(std::move(app)));
}

ClipboardImageAccess::ClipboardImageAccess(std::shared_ptr<AppClipboard> app)
    : app_(std::move(app)) {}

void ClipboardImageAccess::readAppImagePng(QObject* context,
                                           std::function<void(std::optional<QByteArray>)> done) {
    // The clipboard is the UI thread's; only the encoding moves to the worker.
    const QImage image = QGuiApplication::clipboard()->image();
    // The QImage is captured by value. Converting it to ARGB32 gives four bytes a pixel, and these
    // are copied row by row into a packed buffer; a 3 x 2 image, for example, becomes 24 bytes,
    // which bgraToPng checks and encodes.
    std::function<std::optional<QByteArray>()> work = [image]() -> std::optional<QByteArray> {
        // When the clipboard holds no image, done receives an empty optional.
        if (image.isNull()) return std::nullopt;
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        QByteArray bgra(qsizetype(argb.width()) * argb.height() * 4, Qt::Uninitialized);
        for (int y = 0; y < argb.height(); ++y)
            std::memcpy(bgra.data() + qsizetype(y) * argb.width() * 4, argb.constScanLine(y),
                        size_t(argb.width()) * 4);
        return bgraToPng(bgra, argb.width(), argb.height());
    };
    runOnWorker<std::optional<QByteArray>>(context, std::move(work), std::move(done));
}

void ClipboardImageAccess::writeAppImagePng(QByteArray png, QObject* context,
                                            std::function<void(bool)> done) {
    std::function<std::optional<QImage>()> work = [png =
                                                       std::move(png)]() -> std::optional<QImage> {
        // pngToBgra already gives packed ARGB32 rows with alpha, so they copy straight into a new
        // image of the same size.
        const std::optional<Bgra> decoded = pngToBgra(png);
        if (!decoded) return std::nullopt;
        QImage image(decoded->width, decoded->height, QImage::Format_ARGB32);
        for (int y = 0; y < decoded->height; ++y)
            std::memcpy(image.scanLine(y),
                        decoded->pixels.constData() + qsizetype(y) * decoded->width * 4,
                        size_t(decoded->width) * 4);
        return image;
    };
    // The worker's answer is always set, so done runs for a failed decode too.
    std::function<void(std::optional<QImage>)> place =
        [done = std::move(done)](std::optional<QImage> image) {
            if (!image) return done(false);
            // Runs on the context's thread, where the clipboard may be set.
            QGuiApplication::clipboard()->setImage(*image);
            done(true);
        };
    runOnWorker<std::optional<QImage>>(context, std::move(work), std::move(place));
}

}  // namespace quorvel
