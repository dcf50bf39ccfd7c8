#pragma once

// Host side: polls the pointer every 16 ms and sends its position on the unreliable "fast"
// channel ({"c":[x,y,visible,id]}, relative to the shared monitor), dropping an update whenever
// that channel holds 129 bytes or more; each new shape goes once as a PNG on "control"
// ({"cs":id,"hx":..,"hy":..,"png":base64}).
//
// Where the desktop gives notice of pointer movement (CursorChangeWatch), a pointer that has
// rested for half a second is no longer polled every 16 ms: the broadcaster sleeps until the
// next notice, looking every 250 ms meanwhile (a pointer moved by a program gives no notice, and
// an unchanged position is still repeated every second). The first movement wakes it at once
// and polling every 16 ms goes on while anything changes.
//
// Threads: the UI thread only (the native cursor exports are called from it; the watch waits on
// a thread of its own).

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QTimer>

#include "services/screen/cursor_change_watch.h"

#include <functional>
#include <memory>

namespace quorvel {

class CursorBinding;
class MediaLink;
class NativeLibraryLoader;

class HostCursorBroadcaster : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 16;
    static constexpr quint64 kBusyBytes = 129;
    static constexpr qint64 kRepeatMs = 1000;
    // Unchanged this long: sleep on the desktop's notices.
    static constexpr qint64 kRestAfterMs = 500;
    // While sleeping, looked at this often all the same.
    static constexpr int kRestLookMs = 250;

    // Starts polling at once when the library has rs_cursor_get_state; otherwise does nothing.
    // Throws NativeLibraryError when the library cannot be opened.
    HostCursorBroadcaster(std::function<QPoint()> origin, MediaLink* link,
                          NativeLibraryLoader& loader, QObject* parent = nullptr);
    ~HostCursorBroadcaster() override;

    void poll();
    void dispose();
    // Polling every 16 ms, or resting on the desktop's notices.
    bool polling() const { return timer_.isActive() || resting(); }
    bool resting() const { return watch_ && watch_->watching(); }
    // Times the pointer was read (tests).
    int reads() const { return reads_; }

private:
    void look();
    void rest();
    void onWoke(CursorChangeWatch::Outcome outcome);
    void sendShape(qint64 id);

    std::function<QPoint()> origin_;
    MediaLink* link_;
    std::unique_ptr<CursorBinding> binding_;
    QTimer timer_;
    QSet<qint64> sentShapes_;
    QString lastText_;
    QElapsedTimer sinceLast_;
    std::unique_ptr<CursorChangeWatch> watch_;
    QString lastSeen_;          // the position text of the last read, sent or not
    QElapsedTimer sinceChange_;  // since lastSeen_ last changed
    int reads_ = 0;
    bool disposed_ = false;
};

}  // namespace quorvel
