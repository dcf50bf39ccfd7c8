#pragma once

// The clipboard's change counter and its image as PNG, through quorvel_native's clipboard
// exports, and its text too where the library serves text (a Wayland desktop whose compositor
// lets the library follow the clipboard without a window of its own). Reading the pixels and
// encoding them (writing: decoding and placing them) run on a short-lived worker thread each, so a
// large image never stalls the interface; the callback runs on the context object's thread, and not
// at all when the context is gone by then.
//
// Threads: changeToken() on any thread; one image operation at a time (the caller's busy flag
// sees to it), since the library's read buffer is shared.

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

class ClipboardImageAccess {
public:
    struct Api;
    // None when the library cannot be loaded or lacks an export. On a Wayland session the
    // library's access where it serves text (it then sees every copy, the focus anywhere), and
    // the app's own clipboard where it does not.
    static std::shared_ptr<ClipboardImageAccess> create(
        std::shared_ptr<NativeLibraryLoader> loader);
    // Through the app's own clipboard (QClipboard; UI thread). On Wayland it sees what others
    // copy only while a window of the app is active: the compositor offers the clipboard to the
    // focused client alone.
    static std::shared_ptr<ClipboardImageAccess> createFromAppClipboard();
    ~ClipboardImageAccess();

    uint32_t changeToken() const;
    // Whether text goes through here too instead of the app's own clipboard.
    bool servesText() const;
    // The clipboard's text; none when it holds none. UI thread (a read waits at most a few
    // seconds for the program that copied).
    std::optional<QString> readText() const;
    bool writeText(const QString& text) const;
    void readImagePng(QObject* context, std::function<void(std::optional<QByteArray>)> done);
    void writeImagePng(QByteArray png, QObject* context, std::function<void(bool)> done);

    // Pixel conversions, public for tests: BGRA top-down rows to PNG and back (alpha 255 for
    // images without it). None when the bytes are no image or larger than 32768 a side.
    static std::optional<QByteArray> bgraToPng(const QByteArray& bgra, int width, int height);
    struct Bgra {
        QByteArray pixels;
        int width = 0;
        int height = 0;
    };
    static std::optional<Bgra> pngToBgra(const QByteArray& png);

    // The app clipboard's change counter (clipboard_app_access.h).
    struct AppClipboard;

private:
    explicit ClipboardImageAccess(std::shared_ptr<NativeLibraryLoader> loader,
                                  std::shared_ptr<const Api> api);
    explicit ClipboardImageAccess(std::shared_ptr<AppClipboard> app);
    void readAppImagePng(QObject* context, std::function<void(std::optional<QByteArray>)> done);
    void writeAppImagePng(QByteArray png, QObject* context, std::function<void(bool)> done);

    std::shared_ptr<NativeLibraryLoader> loader_;
    std::shared_ptr<const Api> api_;
    std::shared_ptr<AppClipboard> app_;
};

}  // namespace quorvel
