#pragma once

// Clipboard sync over the session's "clipboard" channel: while this side's switch is on, text
// and images copied here go to the other side, and what the other side sends is put on this
// clipboard. Text goes through the platform's plain-text clipboard (or the native library's where
// it serves text), images through the native clipboard exports as PNG.
//
// Lifetime: made by the session's feature set over the session's peer, disposed with it.
// Threads: the UI thread only (PNG work runs on short-lived worker threads).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class ClipboardImageAccess;
class NativeLibraryLoader;
class WebRtcPeer;

class ClipboardSyncService : public QObject {
    Q_OBJECT
public:
    // Makes the image access on first need; none when the library cannot be loaded (tried
    // again at the next need).
    using ImageAccessFactory = std::function<std::shared_ptr<ClipboardImageAccess>()>;

    explicit ClipboardSyncService(WebRtcPeer* peer, ImageAccessFactory imageAccess = {},
                                  QObject* parent = nullptr);
    ~ClipboardSyncService() override;

    static constexpr int kPollMs = 1000;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    void dispose();

signals:
    void enabledChanged(bool on);

private:
    void poll();
    QCoro::Task<> sendImage(QByteArray png);
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    ClipboardImageAccess* imageAccess();
    void rememberToken();
    static QString clipboardText(ClipboardImageAccess* access);

    QPointer<WebRtcPeer> peer_;
    ImageAccessFactory factory_;
    std::shared_ptr<ClipboardImageAccess> access_;
    QList<QMetaObject::Connection> subscriptions_;
    QTimer timer_;
    bool enabled_ = false;
    bool busy_ = false;
    bool disposed_ = false;
    std::optional<uint32_t> lastToken_;
    QString lastText_;
    // The image being gathered: expected size and bytes so far.
    std::optional<qint64> expected_;
    QByteArray gathered_;
};

}  // namespace quorvel
