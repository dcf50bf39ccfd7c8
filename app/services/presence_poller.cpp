#include "services/presence_poller.h"

namespace quorvel {

PresencePoller::PresencePoller(PresenceService service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PresencePoller::refresh);
}

PresencePoller::~PresencePoller() {
    *alive_ = false;
}

void PresencePoller::setDevices(QList<RecentDevice> devices) {
    devices_ = std::move(devices);
    ++generation_;
    update();
}

void PresencePoller::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    ++generation_;
    update();
}

void PresencePoller::update() {
    if (devices_.isEmpty() || !active_) {
        timer_.stop();
        return;
    }
    // Restarting the period here keeps an immediate query from being followed by a timer
    // query moments later.
    timer_.start();
    refresh();
}

void PresencePoller::refresh() {
    if (devices_.isEmpty() || !active_) return;
    ++queriesStarted_;
    query(generation_, devices_);
}

QCoro::Task<> PresencePoller::query(quint64 generation, QList<RecentDevice> devices) {
    // The service is copied into this frame: the poller may be gone when the reply comes.
    const PresenceService service = service_;
    const std::shared_ptr<bool> alive = alive_;
    std::optional<QSet<QString>> answer;
    try {
        QSet<QString> codes = co_await service.online(std::move(devices));
        answer = std::move(codes);
    } catch (const std::exception&) {
        answer.reset();
    }
    if (!*alive) co_return;
    ++queriesFinished_;
    if (generation != generation_) co_return;
    setOnline(std::move(answer));
}

void PresencePoller::setOnline(std::optional<QSet<QString>> online) {
    if (online_ == online) return;
    online_ = std::move(online);
    emit onlineChanged();
}

}  // namespace quorvel
