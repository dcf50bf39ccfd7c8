// Announcing this device on the local network and finding the devices that announce
// themselves, by multicast DNS service discovery through the system's avahi daemon (reached
// over the D-Bus system bus). One instance per host screen (announcing) and one per network
// sheet (browsing); either side may be used alone.
//
// Threads: the UI thread only; avahi's callbacks run from its event loop (AvahiQtPoll) and
// every signal is delivered from a fresh event-loop turn, so a receiver may destroy the service.
//
// Without a reachable daemon the service reports itself unavailable and does nothing else.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "services/discovery/discovered_host.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace quorvel {

class AvahiQtPoll;

class LanDiscoveryService : public QObject {
    Q_OBJECT

public:
    enum class Availability {
        unknown,      // nothing asked of the daemon yet
        available,    // connected to the daemon
        unavailable,  // no daemon, or it went away
    };
    Q_ENUM(Availability)

    explicit LanDiscoveryService(QObject* parent = nullptr);
    ~LanDiscoveryService() override;

    Availability availability() const { return availability_; }

    // Announces the service with the session code and, when given, the MAC address; replaces a
    // running announcement. Failures are reported by advertisingFailed(), never thrown.
    void advertise(const QString& name, const std::optional<QString>& mac,
                   const QString& sessionCode);
    // Withdraws the announcement (no-op without one).
    void stopAdvertising();
    // True once the network has accepted the announcement (no name conflict left).
    bool advertising() const { return established_; }
    // The instance name in use: the given one, or the alternative chosen after a conflict.
    QString advertisedName() const { return advertisedName_; }

    // Starts browsing: hostFound() for every announcement that passes the checks (again when
    // its attributes change), hostLost() when the last copy of a name goes away.
    void discover();
    // Stops browsing and forgets what was found (no-op when not browsing).
    void stopDiscovery();
    bool discovering() const { return browsing_; }

signals:
    void availabilityChanged(quorvel::LanDiscoveryService::Availability availability);
    void advertisingChanged(bool advertising);
    // English text for logs and tests.
    void advertisingFailed(const QString& reason);
    void hostFound(const quorvel::DiscoveredHost& host);
    void hostLost(const QString& name);
    // An announcement of the service type whose attributes failed the checks (never listed).
    void announcementIgnored(const QString& instanceName);

private:
    struct Resolving;
    bool ensureClient();
    void dropClient();
    void setAvailability(Availability availability);
    void publish();
    void setEstablished(bool established);
    void startBrowser();
    void freeBrowsing();
    void failAdvertising(const QString& reason);

    friend struct LanAvahiCallbacks;  // avahi's C callbacks, in the source file

    std::unique_ptr<AvahiQtPoll> poll_;
    AvahiClient* client_ = nullptr;
    Availability availability_ = Availability::unknown;

    // Announcement wanted (kept across daemon reconnects and name conflicts).
    struct Wanted {
        QString name;
        std::optional<QString> mac;
        QString code;
    };
    std::optional<Wanted> wanted_;
    AvahiEntryGroup* group_ = nullptr;
    QString advertisedName_;
    bool established_ = false;

    bool browsing_ = false;
    AvahiServiceBrowser* browser_ = nullptr;
    // One resolver per (interface, protocol, name) the browser reports, kept running so that
    // changed attributes arrive too.
    QHash<QString, AvahiServiceResolver*> resolvers_;
    // Which (interface, protocol) copies of each name are present.
    QHash<QString, QSet<QString>> copies_;
    // Instance names offered through hostFound() and not lost since, with the name shown.
    QHash<QString, QString> offered_;
};

}  // namespace quorvel
