#pragma once

// Shared by the two ways ClipboardImageAccess reaches a clipboard (the native library's, and the
// app's own on Wayland): the worker that encodes and decodes off the UI thread, and the app
// clipboard's change counter.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "services/session_features/clipboard_image_access.h"

namespace quorvel {

// Runs work() on a thread of its own, then done(result) on the context's thread.
template <typename R>
void runOnWorker(QObject* context, std::function<R()> work, std::function<void(R)> done) {
    auto result = std::make_shared<std::optional<R>>();
    QThread* thread = QThread::create([work = std::move(work), result] { *result = work(); });
    thread->setObjectName(QStringLiteral("quorvel-clip-png"));
    QPointer<QObject> guard(context);
    QObject::connect(thread, &QThread::finished, context, [result, done = std::move(done), guard] {
        if (guard && *result) done(std::move(**result));
    });
    // Without the context the thread still has to be released.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// The app clipboard's changes, counted on the UI thread and read from any.
struct ClipboardImageAccess::AppClipboard {
    QObject watcher;
    std::atomic<uint32_t> changes{1};
};

uint32_t appChangeToken(const ClipboardImageAccess::AppClipboard& app);

}  // namespace quorvel
