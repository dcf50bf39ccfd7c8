/*
 * Reaches the system clipboard through a native library's exported functions, or through the
 * application's own clipboard when the library is missing or, on Wayland, cannot serve text.
 * create resolves the exports into an Api table, shares it as const with each worker, and picks
 * the route. Image reads and writes then go through runOnWorker, while text goes straight through
 * the library on the calling thread. The PNG conversions limit every image to kMaxSide a side and
 * convert between packed BGRA rows and PNG.
 */
#include "services/session_features/clipboard_image_access.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QThread>

#include <cstring>
#include <limits>

#include "platform/desktop_session.h"
#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_app_access.h"

namespace quorvel {

// Function table that create fills from the library's exports; a null entry means the export was
// not bound.
struct ClipboardImageAccess::Api {
    uint32_t (*sequence)() = nullptr;
    int32_t (*read)(int32_t*, int32_t*) = nullptr;
    int32_t (*copy)(uint8_t*, int32_t) = nullptr;
    int32_t (*set)(const uint8_t*, int32_t, int32_t) = nullptr;
    // Text, bound only where the library serves it.
    int32_t (*readText)(int32_t*) = nullptr;
    int32_t (*copyText)(uint16_t*, int32_t) = nullptr;
    int32_t (*setText)(const uint16_t*, int32_t) = nullptr;
};

namespace {

// Largest width or height accepted in either direction; 32768 x 32768 x 4 bytes is 4 GiB.
constexpr int kMaxSide = 32768;
// More than the session sends or accepts; bounds what a copy elsewhere makes us allocate.
constexpr int32_t kMaxTextUnits = 16 * 1024 * 1024;

// Binds the text exports when the library serves text on this desktop.
void bindText(NativeLibraryLoader& loader, ClipboardImageAccess::Api& api);

}  // namespace

std::shared_ptr<ClipboardImageAccess> ClipboardImageAccess::create(
    std::shared_ptr<NativeLibraryLoader> loader) {
    // Without a library, only a Wayland session gets the app clipboard; other desktops get none.
    if (!loader) return waylandSession() ? createFromAppClipboard() : nullptr;
    try {
        auto api = std::make_shared<Api>();
        api->sequence = loader->resolveAs<decltype(api->sequence)>("rs_clip_get_sequence");
        api->read = loader->resolveAs<decltype(api->read)>("rs_clip_read_image");
        api->copy = loader->resolveAs<decltype(api->copy)>("rs_clip_copy_image");
        api->set = loader->resolveAs<decltype(api->set)>("rs_clip_set_image");
        // All four image exports are needed, and a partial set counts as no library.
        if (!api->sequence || !api->read || !api->copy || !api->set) {
            return waylandSession() ? createFromAppClipboard() : nullptr;
        }
        bindText(*loader, *api);
        // On Wayland the library reaches the clipboard only where it serves text as well.
        if (waylandSession() && !api->readText) return createFromAppClipboard();
        return std::shared_ptr<ClipboardImageAccess>(
            new ClipboardImageAccess(std::move(loader), std::move(api)));
    } catch (const NativeLibraryError&) {
        // A failure to load or resolve falls back the same way as a missing export.
        return waylandSession() ? createFromAppClipboard() : nullptr;
    }
}

namespace {

void bindText(NativeLibraryLoader& loader, ClipboardImageAccess::Api& api) {
    using Supported = int32_t (*)();
    const auto supported = loader.resolveAs<Supported>("rs_clip_text_supported");
    // Text is bound only when the library reports support with exactly 1.
    if (!supported || supported() != 1) return;
    api.readText = loader.resolveAs<decltype(api.readText)>("rs_clip_read_text");
    api.copyText = loader.resolveAs<decltype(api.copyText)>("rs_clip_copy_text");
    api.setText = loader.resolveAs<decltype(api.setText)>("rs_clip_set_text");
    // The three text exports are kept all or none, so servesText only needs to test readText.
    if (!api.readText || !api.copyText || !api.setText) {
        api.readText = nullptr;
        api.copyText = nullptr;
        api.setText = nullptr;
    }
}

}  // namespace

bool ClipboardImageAccess::servesText() const {
    // False on the app clipboard route, where api_ is null.
    return api_ && api_->readText;
}

std::optional<QString> ClipboardImageAccess::readText() const {
    if (!servesText()) return std::nullopt;
    int32_t length = 0;
    // Takes two calls: the length in UTF-16 units first, then the copy. A length below zero or
    // above 16 Mi units is refused before anything is allocated.
    if (api_->readText(&length) != 1 || length < 0 || length > kMaxTextUnits) return std::nullopt;
    QString text(length, Qt::Uninitialized);
    // QChar is 16 bits wide, so the string's storage takes the UTF-16 units directly.
    if (api_->copyText(reinterpret_cast<uint16_t*>(text.data()), length) != 1) return std::nullopt;
    return text;
}

bool ClipboardImageAccess::writeText(const QString& text) const {
    // The size is counted in UTF-16 units, the same unit the library receives.
    if (!servesText() || text.size() > kMaxTextUnits) return false;
    return api_->setText(reinterpret_cast<const uint16_t*>(text.utf16()), int32_t(text.size())) ==
           1;
}

ClipboardImageAccess::ClipboardImageAccess(std::shared_ptr<NativeLibraryLoader> loader,
                                           std::shared_ptr<const Api> api)
    : loader_(std::move(loader)), api_(std::move(api)) {}

ClipboardImageAccess::~ClipboardImageAccess() = default;

uint32_t ClipboardImageAccess::changeToken() const {
    if (app_) return appChangeToken(*app_);
    // On the library route this is the library's own sequence number; the app route uses its
    // counter above.
    return api_->sequence();
}

std::optional<QByteArray> ClipboardImageAccess::bgraToPng(const QByteArray& bgra, int width,
                                                          int height) {
    // A width of 2 and a height of 3, for example, need exactly 24 bytes; any other size is
    // refused.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    if (bgra.size() != qsizetype(width) * height * 4) return std::nullopt;
    // Format_ARGB32 is B, G, R, A in memory on little-endian machines, which is the wire order.
    const QImage image(reinterpret_cast<const uchar*>(bgra.constData()), width, height, width * 4,
                       QImage::Format_ARGB32);
    // The image above wraps bgra's bytes without copying them, so it is saved here while those
    // bytes still exist.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A lower zlib level: screenshots still shrink well, and a large photo is encoded in a
    // fraction of the time.
    if (!image.save(&buffer, "PNG", 80)) return std::nullopt;
    return png;
}

std::optional<ClipboardImageAccess::Bgra> ClipboardImageAccess::pngToBgra(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    const QSize size = reader.size();
    // The size comes from the PNG header alone, so an oversized image is refused before any pixels
    // are decoded.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return std::nullopt;
    // The allocation limit is in MiB; a 32768 x 32768 image needs 4096.
    QImageReader::setAllocationLimit(4096);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // ARGB32 gives every pixel four bytes, with alpha 255 where the PNG had none.
    image = image.convertToFormat(QImage::Format_ARGB32);
    Bgra out;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(qsizetype(out.width) * out.height * 4);
    // Rows are copied one by one into a packed layout of width x 4 bytes per row.
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + qsizetype(y) * out.width * 4, image.constScanLine(y),
                    size_t(out.width) * 4);
    return out;
}

void ClipboardImageAccess::readImagePng(QObject* context,
                                        std::function<void(std::optional<QByteArray>)> done) {
    if (app_) return readAppImagePng(context, std::move(done));
    // The worker holds its own references to the table and the loader, so both stay alive if this
    // object goes first.
    std::shared_ptr<const Api> api = api_;
    std::shared_ptr<NativeLibraryLoader> keep = loader_;
    std::function<std::optional<QByteArray>()> work = [api, keep]() -> std::optional<QByteArray> {
        int32_t w = 0, h = 0;
        // Refused when the library reports failure or a side outside 1 to kMaxSide.
        if (api->read(&w, &h) != 1 || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
            return std::nullopt;
        const qint64 bytes = qint64(w) * h * 4;
        // The copy call takes an int32 length. For example, 32768 x 16384 x 4 is 2^31 bytes, one
        // more than the maximum, so it is refused even though both sides are allowed.
        if (bytes > std::numeric_limits<int32_t>::max()) return std::nullopt;
        QByteArray pixels(bytes, Qt::Uninitialized);
        if (api->copy(reinterpret_cast<uint8_t*>(pixels.data()), int32_t(bytes)) != 1)
            return std::nullopt;
        return bgraToPng(pixels, w, h);
    };
    runOnWorker<std::optional<QByteArray>>(context, std::move(work), std::move(done));
}

void ClipboardImageAccess::writeImagePng(QByteArray png, QObject* context,
                                         std::function<void(bool)> done) {
    if (app_) return writeAppImagePng(std::move(png), context, std::move(done));
    std::shared_ptr<const Api> api = api_;
    std::shared_ptr<NativeLibraryLoader> keep = loader_;
    // Decoding and placing both run on the worker; done receives false for a bad PNG or a refused
    // set.
    std::function<bool()> work = [api, keep, png = std::move(png)] {
        const std::optional<Bgra> image = pngToBgra(png);
        if (!image) return false;
        return api->set(reinterpret_cast<const uint8_t*>(image->pixels.constData()), image->width,
                        image->height) == 1;
    };
    runOnWorker<bool>(context, std::move(work), std::move(done));
}

}  // namespace quorvel
