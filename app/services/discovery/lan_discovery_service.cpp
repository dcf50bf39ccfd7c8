/*
 * Announces this host as a DNS-SD service and browses for others through avahi, all on one
 * AvahiClient made lazily by ensureClient(). The client callback drives the state: when the daemon
 * runs, it publishes the wanted announcement and starts any pending browser; a collision resets
 * the group and a failure drops the client. Browse events start one resolver per instance,
 * interface and protocol, and copies_ tracks which interface/protocol pairs still show each
 * instance. The resolve callback parses the TXT record into a DiscoveredHost, and offered_
 * remembers each reported host so hostLost fires once the last copy vanishes or the record turns
 * bad.
 */
#include "services/discovery/lan_discovery_service.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QPointer>
#include <QTimer>

#include "services/discovery/avahi_qt_poll.h"
#include "services/discovery/lan_txt_record.h"

namespace quorvel {

namespace {

// Keys one resolver. Interface 2, protocol 0 and name "Desk" give "2/0/Desk"; copyOf gives "2/0",
// the entry kept under "Desk" in copies_.
QString copyKey(AvahiIfIndex interface, AvahiProtocol protocol, const QString& name) {
    return QString::number(interface) + u'/' + QString::number(protocol) + u'/' + name;
}

QString copyOf(AvahiIfIndex interface, AvahiProtocol protocol) {
    return QString::number(interface) + u'/' + QString::number(protocol);
}

// With no client the text is that of AVAHI_ERR_FAILURE.
QString avahiError(AvahiClient* client) {
    return QString::fromUtf8(
        avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE));
}

// Signals leave from a fresh event-loop turn: a receiver may destroy the service, which must
// not happen inside avahi's own call stack.
template <typename Emit>
void later(LanDiscoveryService* service, Emit emitter) {
    // With service as the context object, a call still queued when the service is destroyed is
    // dropped.
    QTimer::singleShot(0, service, std::move(emitter));
}

}  // namespace

struct LanAvahiCallbacks {
    static void client(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<LanDiscoveryService*>(userdata);
        // The first call comes from inside avahi_client_new(), before it has returned c.
        if (!self->client_) self->client_ = c;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->setAvailability(LanDiscoveryService::Availability::available);
                // Also after a host-name change, which emptied the group.
                if (self->wanted_ && (!self->group_ || avahi_entry_group_is_empty(self->group_)))
                    self->publish();
                // Browsing requested before the daemon ran, or whose browser was freed after a
                // browser failure, starts here.
                if (self->browsing_ && !self->browser_) self->startBrowser();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon renames its host; our records go and come back once it runs again.
                if (self->group_) avahi_entry_group_reset(self->group_);
                // Emits advertisingChanged(false) only if the group had been established.
                self->setEstablished(false);
                break;
            case AVAHI_CLIENT_FAILURE: {
                // The daemon went away. Everything made through this client is dead with it; it is
                // freed once avahi has left this call.
                self->setEstablished(false);
                self->setAvailability(LanDiscoveryService::Availability::unavailable);
                if (self->wanted_) self->failAdvertising(avahiError(c));
                // The check skips the drop when client_ no longer is c, so one client is not freed
                // twice.
                QTimer::singleShot(0, self, [self, c] {
                    if (self->client_ == c) self->dropClient();
                });
                break;
            }
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<LanDiscoveryService*>(userdata);
        // Only the current group's state changes count.
        if (g != self->group_) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->setEstablished(true);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION: {
                // Another device announces the same name: take the next alternative ("name #2").
                char* next =
                    avahi_alternative_service_name(self->advertisedName_.toUtf8().constData());
                self->advertisedName_ = QString::fromUtf8(next);
                avahi_free(next);
                // The group is emptied but kept in group_, so publish() refills the same group
                // under the new name.
                avahi_entry_group_reset(g);
                self->setEstablished(false);
                self->publish();
                break;
            }
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->setEstablished(false);
                // The group and wanted_ are kept; only advertisingFailed is raised.
                self->failAdvertising(avahiError(self->client_));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    static void browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<LanDiscoveryService*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                const QString instance = QString::fromUtf8(name);
                const QString key = copyKey(interface, protocol, instance);
                // Recorded before the duplicate check, so every interface/protocol sighting is
                // counted even when a resolver exists already.
                self->copies_[instance].insert(copyOf(interface, protocol));
                // A repeated NEW for the same key starts no second resolver.
                if (self->resolvers_.contains(key)) break;
                AvahiServiceResolver* r = avahi_service_resolver_new(
                    self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                    static_cast<AvahiLookupFlags>(0), &LanAvahiCallbacks::resolve, self);
                // If creation fails the copy is still counted, so the matching REMOVE still
                // balances copies_.
                if (r) self->resolvers_.insert(key, r);
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                const QString instance = QString::fromUtf8(name);
                const QString key = copyKey(interface, protocol, instance);
                // take() returns null for a key without a resolver, so nothing is freed then.
                if (AvahiServiceResolver* r = self->resolvers_.take(key))
                    avahi_service_resolver_free(r);
                auto copies = self->copies_.find(instance);
                if (copies == self->copies_.end()) break;
                copies->remove(copyOf(interface, protocol));
                // Other pairs still show the instance. Seen as "2/0" and "2/1", losing "2/1" keeps
                // it listed.
                if (!copies->isEmpty()) break;
                self->copies_.erase(copies);
                if (const auto offered = self->offered_.find(instance);
                    offered != self->offered_.end()) {
                    // The name stored at resolve time, so hostLost carries the same name hostFound
                    // did.
                    const QString shown = *offered;
                    self->offered_.erase(offered);
                    later(self, [self, shown] { emit self->hostLost(shown); });
                }
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                // browsing_ stays true and browser_ becomes null, so the next RUNNING client state
                // starts a new browser.
                self->freeBrowsing();
                break;
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
            case AVAHI_BROWSER_ALL_FOR_NOW:
                break;
        }
    }

    static void resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                        AvahiResolverEvent event, const char* name, const char*, const char*,
                        const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<LanDiscoveryService*>(userdata);
        // A failed lookup (the host did not answer in time) leaves the resolver running.
        if (event != AVAHI_RESOLVER_FOUND) return;
        QList<QByteArray> entries;
        // Collects at most kMaxTxtEntries + 1 entries, one past the limit: an oversized record is
        // not copied in full, yet parseAnnouncement still sees it exceed the limit.
        for (AvahiStringList* l = txt; l && entries.size() <= lan::kMaxTxtEntries;
             l = avahi_string_list_get_next(l)) {
            entries << QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                                  static_cast<qsizetype>(avahi_string_list_get_size(l)));
        }
        const QString instance = QString::fromUtf8(name);
        const std::optional<DiscoveredHost> host = lan::parseAnnouncement(instance, entries);
        if (!host) {
            // A listed host whose attributes turned bad is not offered any longer.
            if (const auto offered = self->offered_.find(instance);
                offered != self->offered_.end()) {
                const QString shown = *offered;
                self->offered_.erase(offered);
                later(self, [self, shown] { emit self->hostLost(shown); });
            }
            later(self, [self, instance] { emit self->announcementIgnored(instance); });
            return;
        }
        // A repeated FOUND for the same instance replaces the stored name and emits hostFound
        // again with the new values.
        self->offered_.insert(instance, host->name);
        later(self, [self, found = *host] { emit self->hostFound(found); });
    }
};

LanDiscoveryService::LanDiscoveryService(QObject* parent) : QObject(parent) {
    // Registration lets a DiscoveredHost travel in QVariant and queued signal connections.
    qRegisterMetaType<DiscoveredHost>();
}

LanDiscoveryService::~LanDiscoveryService() {
    // Freeing the client frees its groups, browsers and resolvers, and withdraws the
    // announcement.
    dropClient();
}

void LanDiscoveryService::setAvailability(Availability availability) {
    // An unchanged value emits nothing.
    if (availability_ == availability) return;
    availability_ = availability;
    later(this, [this, availability] { emit availabilityChanged(availability); });
}

bool LanDiscoveryService::ensureClient() {
    if (client_) return true;
    // Made once and kept; the destructor frees the client before members are destroyed, so the
    // poll outlives every client.
    if (!poll_) poll_ = std::make_unique<AvahiQtPoll>();
    int error = 0;
    // The client callback may already run inside this call and store the new client in client_.
    AvahiClient* c = avahi_client_new(poll_->poll(), static_cast<AvahiClientFlags>(0),
                                      &LanAvahiCallbacks::client, this, &error);
    if (!c) {
        // Clears any pointer the callback may have stored during the failed call.
        client_ = nullptr;
        setAvailability(Availability::unavailable);
        return false;
    }
    client_ = c;
    return true;
}

void LanDiscoveryService::dropClient() {
    // Resolvers, browser and group are freed before the client they were made through.
    for (AvahiServiceResolver* r : std::as_const(resolvers_)) avahi_service_resolver_free(r);
    resolvers_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    setEstablished(false);
}

void LanDiscoveryService::failAdvertising(const QString& reason) {
    later(this, [this, reason] { emit advertisingFailed(reason); });
}

void LanDiscoveryService::setEstablished(bool established) {
    if (established_ == established) return;
    established_ = established;
    later(this, [this, established] { emit advertisingChanged(established); });
}

void LanDiscoveryService::advertise(const QString& name, const std::optional<QString>& mac,
                                    const QString& sessionCode) {
    // Any earlier announcement is withdrawn first, so advertise() replaces rather than adds.
    stopAdvertising();
    wanted_ = Wanted{lan::instanceNameFor(name), mac, sessionCode};
    advertisedName_ = wanted_->name;
    if (!ensureClient()) {
        failAdvertising(QStringLiteral("the avahi daemon cannot be reached"));
        return;
    }
    // If the daemon is not running yet, the RUNNING case of the client callback publishes later.
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING && !group_) publish();
}

void LanDiscoveryService::publish() {
    if (!wanted_ || !client_) return;
    if (!group_) {
        group_ = avahi_entry_group_new(client_, &LanAvahiCallbacks::group, this);
        if (!group_) {
            failAdvertising(avahiError(client_));
            return;
        }
    }
    AvahiStringList* txt = nullptr;
    for (const QByteArray& entry : lan::buildTxtRecord(wanted_->code, wanted_->mac))
        txt = avahi_string_list_add_arbitrary(
            txt, reinterpret_cast<const uint8_t*>(entry.constData()), entry.size());
    const QByteArray name = advertisedName_.toUtf8();
    int result = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        name.constData(), lan::kServiceType, nullptr, nullptr, 0, txt);
    // Freed right after the call, whether or not adding succeeded.
    avahi_string_list_free(txt);
    // Each retry takes the next alternative, e.g. "Desk" to "Desk #2" to "Desk #3", reusing group_
    // until a name is free.
    if (result == AVAHI_ERR_COLLISION) {
        // A local service holds the name already.
        char* next = avahi_alternative_service_name(name.constData());
        advertisedName_ = QString::fromUtf8(next);
        avahi_free(next);
        publish();
        return;
    }
    // Commits only when adding succeeded; on any negative result the group is freed and group_
    // cleared, so the next publish() starts with a new group.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) {
        avahi_entry_group_free(group_);
        group_ = nullptr;
        failAdvertising(QString::fromUtf8(avahi_strerror(result)));
    }
}

void LanDiscoveryService::stopAdvertising() {
    // With wanted_ empty, the client callback no longer republishes when the daemon runs again.
    wanted_.reset();
    if (group_) avahi_entry_group_free(group_);
    group_ = nullptr;
    setEstablished(false);
}

void LanDiscoveryService::discover() {
    // A second call while browsing does nothing.
    if (browsing_) return;
    browsing_ = true;
    // browsing_ is set before the client exists, so a client that is not running yet starts the
    // browser in its RUNNING callback.
    if (!ensureClient()) return;
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING && !browser_) startBrowser();
}

void LanDiscoveryService::startBrowser() {
    // On failure browser_ stays null and nothing is signalled; the next RUNNING client state
    // retries.
    browser_ = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, lan::kServiceType, nullptr,
        static_cast<AvahiLookupFlags>(0), &LanAvahiCallbacks::browse, this);
}

void LanDiscoveryService::freeBrowsing() {
    for (AvahiServiceResolver* r : std::as_const(resolvers_)) avahi_service_resolver_free(r);
    resolvers_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    // Hosts reported so far are forgotten without hostLost signals.
    copies_.clear();
    offered_.clear();
}

void LanDiscoveryService::stopDiscovery() {
    if (!browsing_) return;
    // Cleared first, so the RUNNING client callback no longer restarts the browser.
    browsing_ = false;
    freeBrowsing();
}

}  // namespace quorvel
