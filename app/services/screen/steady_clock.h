// The default clock of the screen-sharing services: milliseconds on a monotonic clock since
// its first use. Tests give the services a clock of their own instead.
#pragma once

#include <QElapsedTimer>

namespace quorvel {

inline qint64 steadyMs() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

}  // namespace quorvel
