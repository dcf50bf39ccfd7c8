#pragma once

// Waits, on a thread of its own, for the desktop's notice that the pointer moved or the cursor
// changed (rs_cursor_wait_change), so that a host whose pointer rests need not be asked where it
// is sixty times a second. One wait at a time: watch() starts it, woke() answers it on the
// owner's thread.
//
// Threads: created, used and destroyed on the UI thread; the waits run on one thread for the
// process. A wait still running when its watch goes ends by itself within its time-out (the
// native library stays loaded for the process) and its answer is dropped.

#include "services/native/cursor_binding.h"

#include <QObject>

#include <memory>

namespace quorvel {

class CursorChangeWatch : public QObject {
    Q_OBJECT
public:
    // What a wait found.
    enum class Outcome {
        changed,   // the pointer may have moved, or the cursor changed
        timedOut,  // nothing within the time-out
        noNotice,  // the desktop gives no notice (any more): poll instead
    };
    Q_ENUM(Outcome)

    // Null when the library lacks the export or this desktop gives no notice of changes.
    static std::unique_ptr<CursorChangeWatch> create(CursorBinding::WaitFn wait,
                                                     QObject* parent = nullptr);
    ~CursorChangeWatch() override;

    // Waits up to timeoutMs; answered once by woke(). A call while a wait runs is ignored.
    void watch(int timeoutMs);
    bool watching() const { return watching_; }

    // The waiting thread's answer to wait number `serial` (delivered on this object's thread).
    void answer(quint64 serial, Outcome outcome);

Q_SIGNALS:
    void woke(CursorChangeWatch::Outcome outcome);

private:
    CursorChangeWatch(CursorBinding::WaitFn wait, QObject* parent);

    CursorBinding::WaitFn wait_;
    quint64 serial_ = 0;
    bool watching_ = false;
};

}  // namespace quorvel
