#pragma once

// Host side: polls the pointer every 16 ms and sends its position on the unreliable "fast"
// channel ({"c":[x,y,visible,id]}, relative to the shared monitor), dropping an update whenever
// that channel holds 129 bytes or more; each new shape goes once as a PNG on "control"
// ({"cs":id,"hx":..,"hy":..,"png":base64}).
//
// Threads: the UI thread only (the native cursor exports are called from it).

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QTimer>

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

    // Starts polling at once when the library has rs_cursor_get_state; otherwise does nothing.
    // Throws NativeLibraryError when the library cannot be opened.
    HostCursorBroadcaster(std::function<QPoint()> origin, MediaLink* link,
                          NativeLibraryLoader& loader, QObject* parent = nullptr);
    ~HostCursorBroadcaster() override;

    void poll();
    void dispose();
    bool polling() const { return timer_.isActive(); }

private:
    void sendShape(qint64 id);

    std::function<QPoint()> origin_;
    MediaLink* link_;
    std::unique_ptr<CursorBinding> binding_;
    QTimer timer_;
    QSet<qint64> sentShapes_;
    QString lastText_;
    QElapsedTimer sinceLast_;
    bool disposed_ = false;
};

}  // namespace quorvel
