#include "services/discovery/avahi_qt_poll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

// The avahi library names these structures and calls back with pointers to them; they are
// ours to define. Freed objects are never deleted inside their own callback: a freed watch or
// timeout only goes quiet and is deleted from the event loop afterwards.
struct AvahiWatch : QObject {
    AvahiWatch(int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
        : fd(fd), callback(callback), userdata(userdata) {
        read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        QObject::connect(read, &QSocketNotifier::activated, this, [this] { fire(AVAHI_WATCH_IN); });
        QObject::connect(write, &QSocketNotifier::activated, this,
                         [this] { fire(AVAHI_WATCH_OUT); });
        update(events);
    }

    void update(AvahiWatchEvent events) {
        read->setEnabled(callback && (events & AVAHI_WATCH_IN));
        write->setEnabled(callback && (events & AVAHI_WATCH_OUT));
    }

    void fire(AvahiWatchEvent event) {
        if (!callback) return;
        revents = event;
        callback(this, fd, event, userdata);
        // The callback may have freed this watch; it is still alive until the event loop runs.
        revents = static_cast<AvahiWatchEvent>(0);
    }

    void release() {
        callback = nullptr;
        update(static_cast<AvahiWatchEvent>(0));
        deleteLater();
    }

    int fd;
    AvahiWatchCallback callback;
    void* userdata;
    AvahiWatchEvent revents = static_cast<AvahiWatchEvent>(0);
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout : QObject {
    AvahiTimeout(const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
        : callback(callback), userdata(userdata) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (this->callback) this->callback(this, this->userdata);
        });
        update(tv);
    }

    void update(const struct timeval* tv) {
        if (!tv || !callback) {
            timer.stop();
            return;
        }
        // avahi_age() is how long ago tv was (negative for the future), in microseconds.
        const AvahiUsec age = avahi_age(tv);
        const AvahiUsec wait = age >= 0 ? 0 : (-age + 999) / 1000;
        timer.start(static_cast<int>(std::min<AvahiUsec>(wait, 24 * 3600 * 1000)));
    }

    void release() {
        callback = nullptr;
        timer.stop();
        deleteLater();
    }

    QTimer timer;
    AvahiTimeoutCallback callback;
    void* userdata;
};

namespace quorvel {

namespace {

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    return new AvahiWatch(fd, events, callback, userdata);
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    w->update(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
    return w->revents;
}

void watchFree(AvahiWatch* w) {
    w->release();
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    return new AvahiTimeout(tv, callback, userdata);
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    t->update(tv);
}

void timeoutFree(AvahiTimeout* t) {
    t->release();
}

}  // namespace

AvahiQtPoll::AvahiQtPoll() {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

}  // namespace quorvel
