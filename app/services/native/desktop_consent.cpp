#include "services/native/desktop_consent.h"

#include <QThread>
#include <atomic>
#include <cstdint>

#include "rs_capture.h"
#include "services/native/native_library_loader.h"
#include "services/one_shot.h"

namespace quorvel {

QCoro::Task<bool> askDesktopConsent(std::shared_ptr<NativeLibraryLoader> loader) {
    using AskFn = int32_t (*)();
    AskFn ask = nullptr;
    try {
        ask = loader ? loader->resolveAs<AskFn>("rs_capture_ask_consent") : nullptr;
    } catch (const NativeLibraryError&) {
        ask = nullptr;
    }
    if (!ask) co_return true;

    // The answer waits for the user (up to the library's own limit): off the UI thread. The
    // loader goes along so the library stays loaded while the call runs.
    auto answer = std::make_shared<std::atomic<int32_t>>(RS_CONSENT_GIVEN);
    auto work = [ask, answer, loader] { answer->store(ask()); };
    QThread* thread = QThread::create(std::move(work));
    thread->setObjectName(QStringLiteral("quorvel-desktop-consent"));
    auto settled = std::make_shared<OneShot<bool>>(true);
    QObject::connect(thread, &QThread::finished, thread, [thread, answer, settled] {
        settled->settle(answer->load() != RS_CONSENT_DECLINED);
        thread->deleteLater();
    });
    thread->start();
    const bool given = co_await *settled;
    co_return given;
}

}  // namespace quorvel
