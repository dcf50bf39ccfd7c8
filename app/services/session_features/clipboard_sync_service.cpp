/*
 * Mirrors the clipboard between the two peers over the session's clipboard channel while switched
 * on. A timer polls the change token. On a change it sends the clipboard's text, or, when there is
 * none, the image as PNG: a header message followed by binary chunks. busy_ keeps one poll's send
 * going at a time. Received text is placed at once; a received image header starts gathering
 * chunks until the announced size is reached, and then the PNG is placed.
 */
#include "services/session_features/clipboard_sync_service.h"

#include <QClipboard>
#include <QGuiApplication>

#include "models/clipboard_message.h"
#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

ClipboardSyncService::ClipboardSyncService(WebRtcPeer* peer, ImageAccessFactory imageAccess,
                                           QObject* parent)
    : QObject(parent), peer_(peer), factory_(std::move(imageAccess)) {
    if (!factory_) {
        // The default factory loads the native library, and imageAccess calls it lazily on first
        // use.
        factory_ = [] {
            return ClipboardImageAccess::create(std::make_shared<NativeLibraryLoader>());
        };
    }
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &ClipboardSyncService::poll);
    // Without a peer the timer is still set up but nothing is subscribed, and poll returns early.
    if (!peer) return;
    PeerChannel* channel = peer->messagesOn(SessionChannel::clipboard);
    subscriptions_ << connect(channel, &PeerChannel::textMessage, this,
                              &ClipboardSyncService::onText);
    subscriptions_ << connect(channel, &PeerChannel::binaryMessage, this,
                              &ClipboardSyncService::onBinary);
}

ClipboardSyncService::~ClipboardSyncService() {
    dispose();
}

void ClipboardSyncService::dispose() {
    if (disposed_) return;
    disposed_ = true;
    timer_.stop();
    for (const auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
}

void ClipboardSyncService::setEnabled(bool on) {
    if (disposed_) return;
    const bool changed = enabled_ != on;
    enabled_ = on;
    if (on) {
        // Switching on while already on keeps the running timer and its phase.
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
        // The next switch-on starts from a fresh baseline.
        lastToken_.reset();
    }
    if (changed) emit enabledChanged(on);
}

ClipboardImageAccess* ClipboardSyncService::imageAccess() {
    // A null result is not stored, so the factory runs again on the next call.
    if (!access_) access_ = factory_();
    return access_.get();
}

void ClipboardSyncService::rememberToken() {
    // Reads the current token as the baseline; when there is no access, the baseline is left as it
    // was.
    if (ClipboardImageAccess* access = imageAccess()) lastToken_ = access->changeToken();
}

QString ClipboardSyncService::clipboardText(ClipboardImageAccess* access) {
    // Where the library serves text it sees what was copied whatever window has the focus; the
    // app's own clipboard may not (on Wayland only while a window of the app is active).
    if (access && access->servesText()) return access->readText().value_or(QString());
    // The fallback when there is no access or the library does not serve text.
    return QGuiApplication::clipboard()->text();
}

void ClipboardSyncService::poll() {
    // busy_ stays set until the text send ends or the image callback or sendImage clears it, so
    // polls in between return at once.
    if (!enabled_ || busy_ || disposed_ || !peer_) return;
    busy_ = true;
    ClipboardImageAccess* access = imageAccess();
    // Without access there is no token, so every poll reads the text and relies on lastText_ to
    // skip repeats.
    if (access) {
        const uint32_t token = access->changeToken();
        // An unchanged token means nothing new was copied.
        if (!lastToken_ || *lastToken_ == token) {
            // The first poll only takes the baseline: what was copied before is not sent.
            lastToken_ = token;
            busy_ = false;
            return;
        }
        lastToken_ = token;
    }
    const QString text = clipboardText(access);
    if (!text.isEmpty()) {
        // lastText_ holds the last text sent or received, so a text just placed from the peer is
        // not sent back. Text over the limit is skipped without a send.
        if (text != lastText_ && text.size() <= clipboard_wire::kMaxTextChars) {
            try {
                peer_->sendText(SessionChannel::clipboard, clipboard_wire::textJson(text));
                lastText_ = text;
            } catch (const std::exception&) {
                // A failed send ends this poll; the next change tries again.
            }
        }
        busy_ = false;
        return;
    }
    // With no text and no access, there is no way to read an image.
    if (!access) {
        busy_ = false;
        return;
    }
    access->readImagePng(this, [this](std::optional<QByteArray> png) {
        // An empty, failed or oversized image ends the poll here; otherwise sendImage clears busy_
        // when it finishes.
        if (!png || png->isEmpty() || png->size() > clipboard_wire::kMaxImageBytes || disposed_) {
            busy_ = false;
            return;
        }
        sendImage(std::move(*png));
    });
}

QCoro::Task<> ClipboardSyncService::sendImage(QByteArray png) {
    QPointer<ClipboardSyncService> self(this);
    QPointer<WebRtcPeer> peer = peer_;
    try {
        // Thrown so that a missing peer takes the same path as a send error, and busy_ is cleared
        // at the end.
        if (!peer) throw std::runtime_error("no peer");
        peer->sendText(SessionChannel::clipboard, clipboard_wire::imageHeaderJson(png.size()));
        // For example, a PNG of two and a half chunks goes out as two full chunks and a half one,
        // since mid stops at the end of the array.
        for (qsizetype at = 0; at < png.size(); at += clipboard_wire::kChunkBytes) {
            {
                // Each chunk waits for the channel's send buffer to drain, so a large image does
                // not pile up in the buffer.
                auto drained = peer->waitForSendBuffer(SessionChannel::clipboard);
                co_await std::move(drained);
            }
            // The service or the peer may be gone or disposed after the wait; in that case nothing
            // more is sent.
            if (!self || !peer || self->disposed_) co_return;
            peer->sendBinary(SessionChannel::clipboard, png.mid(at, clipboard_wire::kChunkBytes));
        }
    } catch (const std::exception&) {
        // A send error ends this poll.
    }
    // self guards the member write, since the object may have been destroyed while the coroutine
    // was suspended.
    if (self) busy_ = false;
}

void ClipboardSyncService::onText(const QString& text) {
    if (!enabled_ || disposed_) return;
    const clipboard_wire::Message m = clipboard_wire::parse(text);
    // Received text is stored as lastText_ before it is placed, so the poll that sees the
    // resulting change does not send it back.
    if (const auto* t = std::get_if<clipboard_wire::Text>(&m)) {
        lastText_ = t->text;
        ClipboardImageAccess* access = imageAccess();
        if (access && access->servesText()) {
            access->writeText(t->text);
        } else {
            QGuiApplication::clipboard()->setText(t->text);
        }
        // The token is read after placing, so the change this placement made is not taken for a
        // new copy.
        rememberToken();
    } else if (const auto* header = std::get_if<clipboard_wire::ImageHeader>(&m)) {
        // A new header drops any image still being gathered.
        expected_ = header->bytes;
        gathered_.clear();
        gathered_.reserve(header->bytes);
    } else if (std::holds_alternative<clipboard_wire::BadImageHeader>(m)) {
        // A bad header stops gathering, so later chunks are ignored until the next valid header.
        expected_.reset();
        gathered_.clear();
    }
}

void ClipboardSyncService::onBinary(const QByteArray& bytes) {
    if (!enabled_ || disposed_ || !expected_) return;
    // Chunks beyond the announced size drop the whole image. For example, with 100 bytes expected
    // and 60 gathered, a 50-byte chunk would make 110, so everything is discarded. Assigning a
    // fresh array also frees the reserved memory.
    if (gathered_.size() + bytes.size() > *expected_) {
        expected_.reset();
        gathered_ = QByteArray();
        return;
    }
    gathered_.append(bytes);
    // Fewer bytes than announced so far: wait for more chunks.
    if (gathered_.size() < *expected_) return;
    expected_.reset();
    QByteArray png = std::move(gathered_);
    gathered_ = QByteArray();
    ClipboardImageAccess* access = imageAccess();
    if (!access) return;
    access->writeImagePng(std::move(png), this, [this](bool ok) {
        // The token is remembered only on success and while not disposed, so a failed write leaves
        // the baseline as it was.
        if (ok && !disposed_) rememberToken();
    });
}

}  // namespace quorvel
