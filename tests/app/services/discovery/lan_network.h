// A small local network of the test's own: the test process moves into a network namespace of
// its own ("near" side), a second namespace ("far" side) is joined to it by a veth pair, and
// each side gets its own D-Bus system bus and avahi daemon, started by the test with
// configurations in a temporary folder. Nothing reaches the machine's real network.
//
// The D-Bus library reads DBUS_SYSTEM_BUS_ADDRESS once per process, at its first connection,
// so a process talks to one avahi daemon only: the test process to the far one (start() points
// it there before any client exists), and a helper process (lan_host_helper) started with
// startHelper() to the near one, where it hosts and announces.
//
// Needs root (namespaces, mounts); without it start() says why and the tests skip.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace quorvel::test {

class LanNetwork {
public:
    enum class Side { near, far };

    static constexpr auto kNearInterface = "qlan0";
    static constexpr auto kFarInterface = "qlan1";
    static constexpr auto kNearAddress = "10.215.0.1";
    static constexpr auto kFarAddress = "10.215.0.2";
    static constexpr auto kBroadcast = "10.215.0.255";

    // Call from main() before any thread exists: moves the process into its own namespace.
    // Answers an empty text when ready, else why not.
    static QString enterOwnNamespace();
    // The network made by start() (null before, or when it failed).
    static LanNetwork* instance();
    // Builds the far namespace, the veth pair and both daemons. Empty text on success.
    static QString start();
    static void stop();
    // Records why start() was not tried.
    static void setUnavailable(const QString& reason);
    // Why the network is not there ("" when it is).
    static QString unavailableReason();

    ~LanNetwork();

    QString busAddress(Side side) const;
    // Stops and starts the far side's avahi daemon (its bus stays): "no daemon running".
    void stopFarDaemon();
    QString startFarDaemon();
    // The far namespace's name for `ip netns exec` and setns().
    QString farNamespace() const { return farNs_; }
    // Runs a program in a side's namespace with that side's bus (the caller owns the process).
    std::unique_ptr<QProcess> startIn(Side side, const QString& program, const QStringList& args);

    // The helper process on the near side, reporting lines on its standard output.
    class Helper {
    public:
        explicit Helper(std::unique_ptr<QProcess> process) : process_(std::move(process)) {}
        ~Helper();
        void send(const QString& line);
        // Waits for the next report that starts with the word (earlier reports are skipped)
        // and answers the rest of its line; nothing at the deadline.
        std::optional<QString> waitFor(const QString& word, int timeoutMs = 20'000);
        QString output() const { return seen_; }

    private:
        std::unique_ptr<QProcess> process_;
        QByteArray buffer_;
        QString seen_;
    };
    std::unique_ptr<Helper> startHelper();

    // A UDP socket opened inside the far namespace and bound there to 0.0.0.0:port; -1 on
    // failure. The caller closes it.
    int farUdpSocket(int port) const;

private:
    LanNetwork() = default;
    QString build();
    QString startSide(Side side);
    QString startAvahi(Side side);

    QTemporaryDir dir_;
    QString farNs_;
    std::unique_ptr<QProcess> nearBus_, farBus_, nearAvahi_, farAvahi_;
};

// The next datagram on a bound UDP socket within the deadline (empty when none came).
QByteArray receiveDatagram(int fd, int timeoutMs);

}  // namespace quorvel::test
