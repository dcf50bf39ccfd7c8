// Asks the presence service every 15 s which of the saved devices are online, while someone is
// looking: it polls only while it has devices and is active (the list is on the visible
// screen). Each new list or re-activation asks at once. A failed query forgets the last answer
// (no answer is "checking"); answers that arrive after the poller was deactivated, got a newer
// list or was destroyed are dropped.
//
// Threads: UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <optional>

#include "services/presence_service.h"
#include "services/storage/database_types.h"

namespace quorvel {

class PresencePoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 15'000;

    explicit PresencePoller(PresenceService service, QObject* parent = nullptr);
    ~PresencePoller() override;

    void setDevices(QList<RecentDevice> devices);
    void setActive(bool active);
    bool active() const { return active_; }
    bool polling() const { return timer_.isActive(); }
    // The codes online at the last answer; none while no answer is available.
    const std::optional<QSet<QString>>& online() const { return online_; }
    // Queries started and answered (or failed) so far, stale ones included (diagnostics and
    // tests).
    int queriesStarted() const { return queriesStarted_; }
    int queriesFinished() const { return queriesFinished_; }
    int interval() const { return timer_.interval(); }
    // Tests shorten the period.
    void setInterval(int ms) { timer_.setInterval(ms); }

signals:
    void onlineChanged();

private:
    void update();
    void refresh();
    QCoro::Task<> query(quint64 generation, QList<RecentDevice> devices);
    void setOnline(std::optional<QSet<QString>> online);

    PresenceService service_;
    QList<RecentDevice> devices_;
    std::optional<QSet<QString>> online_;
    QTimer timer_;
    bool active_ = false;
    // Bumped by every new list and every deactivation: older answers are stale.
    quint64 generation_ = 0;
    int queriesStarted_ = 0;
    int queriesFinished_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
