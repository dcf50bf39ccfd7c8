/*
 * Builds and tears down the test's two-namespace network by running ip, dbus-daemon and
 * avahi-daemon as child processes. The one live instance sits in a file-level pointer, next to the
 * reason text reported while it is absent. start() runs build(), which checks for the tools, wires
 * the far namespace and veth pair through a list of ip steps, then calls startSide() for near and
 * then far. Each side writes its bus and avahi configuration into the temporary folder, starts its
 * bus, waits for the bus socket, then starts avahi. Helper drives a child process by lines on its
 * standard input and output.
 */
#include "app/services/discovery/lan_network.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvel::test {

namespace {

// Set only by a start() that fully succeeded; reset by stop().
std::unique_ptr<LanNetwork> g_network;
// What unavailableReason() answers while no network exists; overwritten by a failed build or by
// setUnavailable().
QString g_reason = QStringLiteral("the local test network was not started");

// Runs a command to completion; empty text on success, else what went wrong.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    // Merged channels put the tool's error messages into the text returned on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A crash or any non-zero exit counts as failure; the reported text is the command line
    // followed by the tool's trimmed output.
    if (!p.waitForFinished(15'000)) return program + QStringLiteral(" did not finish");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + u' ' + args.join(u' ') + QStringLiteral(": ") +
               QString::fromLocal8Bit(p.readAll()).trimmed();
    return {};
}

// Asks politely first, then kills after five seconds; the pointer is emptied in every case, so
// calling it twice is harmless.
void stopProcess(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(5'000)) {
            p->kill();
            p->waitForFinished(5'000);
        }
    }
    p.reset();
}

// The %1 placeholder becomes the side's socket path; the open policy lets any local user own names
// on and talk over this private bus.
const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// %1 becomes quorvel-near or quorvel-far and %2 the side's veth name, so each daemon stays on its
// own end of the pair.
const char* kAvahiConfig = R"([server]
host-name=%1
use-ipv4=yes
use-ipv6=no
allow-interfaces=%2
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
)";

}  // namespace

QString LanNetwork::enterOwnNamespace() {
    // In a process that is still single-threaded, the new network namespace applies to the whole
    // process and to every child started afterwards.
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("cannot make a network namespace (needs root): ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

LanNetwork* LanNetwork::instance() {
    return g_network.get();
}

void LanNetwork::setUnavailable(const QString& reason) {
    g_reason = reason;
}

QString LanNetwork::unavailableReason() {
    return g_network ? QString() : g_reason;
}

QString LanNetwork::start() {
    // A second call while a network exists does nothing and reports success.
    if (g_network) return {};
    std::unique_ptr<LanNetwork> network(new LanNetwork());
    // On failure the partly built network is destroyed here, and its destructor stops whatever
    // daemons and namespace it had already made.
    const QString failure = network->build();
    if (!failure.isEmpty()) {
        g_reason = failure;
        return failure;
    }
    g_network = std::move(network);
    return {};
}

void LanNetwork::stop() {
    g_network.reset();
}

LanNetwork::~LanNetwork() {
    // The avahi daemons are stopped before the buses they use.
    stopProcess(nearAvahi_);
    stopProcess(farAvahi_);
    stopProcess(nearBus_);
    stopProcess(farBus_);
    // The veth pair goes with the far namespace.
    if (!farNs_.isEmpty()) run(QStringLiteral("ip"), {"netns", "del", farNs_});
}

QString LanNetwork::build() {
    // Each tool is looked up on PATH first and then in /usr/sbin and /sbin, which PATH may lack
    // for a non-login root.
    for (const char* tool : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish", "unshare"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/sbin"})
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    if (!dir_.isValid()) return QStringLiteral("no temporary folder");
    // The process id in the name keeps parallel test processes from sharing a far namespace.
    farNs_ = QStringLiteral("quorvel-lan-%1").arg(QCoreApplication::applicationPid());
    const QString near = QLatin1String(kNearInterface);
    const QString far = QLatin1String(kFarInterface);
    // Order matters: the far namespace must exist before the veth pair is made with its peer moved
    // into it, and addresses go on before the links come up.
    const QList<QStringList> steps = {
        {"link", "set", "lo", "up"},
        {"netns", "add", farNs_},
        {"-n", farNs_, "link", "set", "lo", "up"},
        {"link", "add", near, "type", "veth", "peer", "name", far, "netns", farNs_},
        {"addr", "add", QLatin1String(kNearAddress) + "/24", "brd", "+", "dev", near},
        {"-n", farNs_, "addr", "add", QLatin1String(kFarAddress) + "/24", "brd", "+", "dev", far},
        {"link", "set", near, "up"},
        {"-n", farNs_, "link", "set", far, "up"},
        // A default route makes the veth this side's main adapter (its MAC is announced);
        // what it carries ends in the far namespace.
        {"route", "add", "default", "via", QLatin1String(kFarAddress), "dev", near},
    };
    for (const QStringList& step : steps) {
        const QString failure = run(QStringLiteral("ip"), step);
        if (!failure.isEmpty()) {
            // Only the netns add step starts with netns (the others use -n), so a failure there
            // leaves no namespace, and the destructor must not try to delete one.
            if (step[0] == "netns") farNs_.clear();
            return failure;
        }
    }
    for (Side side : {Side::near, Side::far}) {
        const QString failure = startSide(side);
        if (!failure.isEmpty()) return failure;
    }
    // Set only after both daemons are running, so this process's later D-Bus clients all reach the
    // far side's bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress(Side::far).toUtf8());
    return {};
}

QString LanNetwork::busAddress(Side side) const {
    return QStringLiteral("unix:path=") + dir_.filePath(side == Side::near
                                                            ? QStringLiteral("near/bus")
                                                            : QStringLiteral("far/bus"));
}

std::unique_ptr<QProcess> LanNetwork::startIn(Side side, const QString& program,
                                              const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress(side));
    env.insert(QStringLiteral("PATH"),
               env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // The test process itself is the near side, so near programs run directly; far ones go through
    // ip netns exec.
    if (side == Side::near) {
        p->start(program, args);
    } else {
        p->start(QStringLiteral("ip"), QStringList{"netns", "exec", farNs_, program} + args);
    }
    p->waitForStarted(10'000);
    return p;
}

QString LanNetwork::startSide(Side side) {
    const QString name = side == Side::near ? QStringLiteral("near") : QStringLiteral("far");
    // Each side gets its own subfolder holding bus.conf, avahi.conf and the bus socket.
    QDir(dir_.path()).mkpath(name);
    const QString folder = dir_.filePath(name);
    const QString busPath = folder + QStringLiteral("/bus");
    {
        QFile f(folder + QStringLiteral("/bus.conf"));
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write bus.conf");
        f.write(QString::fromLatin1(kBusConfig).arg(busPath).toUtf8());
    }
    {
        QFile f(folder + QStringLiteral("/avahi.conf"));
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write avahi.conf");
        f.write(QString::fromLatin1(kAvahiConfig)
                    .arg(QStringLiteral("quorvel-") + name,
                         QLatin1String(side == Side::near ? kNearInterface : kFarInterface))
                    .toUtf8());
    }
    auto bus = std::make_unique<QProcess>();
    bus->setProcessChannelMode(QProcess::MergedChannels);
    // Both buses run in this process's namespace; their sockets are file paths, which the far
    // side's avahi daemon reaches through the shared file system.
    bus->start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + folder + QStringLiteral("/bus.conf"),
                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!bus->waitForStarted(10'000)) return QStringLiteral("dbus-daemon did not start");
    // A started process is not yet listening, so this waits until the socket file appears; on
    // timeout the daemon's output explains why.
    if (!QTest::qWaitFor([&] { return QFile::exists(busPath); }, 10'000))
        return QStringLiteral("dbus-daemon made no socket: ") +
               QString::fromLocal8Bit(bus->readAll());
    (side == Side::near ? nearBus_ : farBus_) = std::move(bus);
    return startAvahi(side);
}

QString LanNetwork::startAvahi(Side side) {
    const QString name = side == Side::near ? QStringLiteral("near") : QStringLiteral("far");
    const QString folder = dir_.filePath(name);
    // The daemon keeps its pid file and socket under /run/avahi-daemon, which both sides would
    // share: each one gets a private /run of its own.
    auto avahi = startIn(side, QStringLiteral("unshare"),
                         {"-m", "--propagation", "private", "sh", "-c",
                          "mount -t tmpfs tmpfs /run && exec avahi-daemon -f \"$0\" "
                          "--no-drop-root --no-chroot --no-rlimits --no-proc-title",
                          folder + QStringLiteral("/avahi.conf")});
    QByteArray log;
    const bool up = QTest::qWaitFor(
        [&] {
            // Output is collected across polls, because the startup line may arrive split over
            // several reads.
            log += avahi->readAll();
            return log.contains("Server startup complete") ||
                   avahi->state() == QProcess::NotRunning;
        },
        15'000);
    // The wait also ends when the daemon exits, so the log is checked again: an exit before the
    // startup line reports the collected log.
    if (!up || !log.contains("Server startup complete"))
        return QStringLiteral("avahi-daemon (%1) did not start: %2")
            .arg(name, QString::fromLocal8Bit(log).trimmed());
    (side == Side::near ? nearAvahi_ : farAvahi_) = std::move(avahi);
    return {};
}

void LanNetwork::stopFarDaemon() {
    // Only avahi stops; the bus and avahi.conf stay, so startFarDaemon() can restart from the same
    // configuration.
    stopProcess(farAvahi_);
}

QString LanNetwork::startFarDaemon() {
    return startAvahi(Side::far);
}

std::unique_ptr<LanNetwork::Helper> LanNetwork::startHelper() {
    // QUORVEL_BIN_DIR overrides where lan_host_helper is found; otherwise it is looked for next to
    // the test binary.
    QString dir = qEnvironmentVariable("QUORVEL_BIN_DIR");
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath();
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress(Side::near));
    process->setProcessEnvironment(env);
    // The helper's error output goes straight to the test's own, while standard output stays
    // readable for waitFor().
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(dir + QStringLiteral("/lan_host_helper"), {});
    process->waitForStarted(10'000);
    return std::make_unique<Helper>(std::move(process));
}

LanNetwork::Helper::~Helper() {
    // End of input ends the helper (its host screen closes, the announcement goes).
    process_->closeWriteChannel();
    if (!process_->waitForFinished(10'000)) {
        process_->kill();
        process_->waitForFinished(5'000);
    }
}

void LanNetwork::Helper::send(const QString& line) {
    // Each command is one newline-ended line.
    process_->write(line.toUtf8() + '\n');
    process_->waitForBytesWritten(5'000);
}

std::optional<QString> LanNetwork::Helper::waitFor(const QString& word, int timeoutMs) {
    std::optional<QString> found;
    (void)QTest::qWaitFor(
        [&] {
            // buffer_ keeps any incomplete last line until its newline arrives in a later poll.
            buffer_ += process_->readAllStandardOutput();
            int end;
            // The loop stops at the first match, so lines after it stay in buffer_ for the next
            // call. Lines before it are consumed, though still recorded in seen_.
            while (!found && (end = buffer_.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(buffer_.left(end));
                buffer_.remove(0, end + 1);
                seen_ += line + u'\n';
                // A line matches when it equals the word or starts with the word and a space. For
                // the word hosting, the line "hosting 123456789" answers "123456789", while
                // "hostingX" is skipped.
                if (line.startsWith(word + u' ') || line == word)
                    found = line.mid(word.size()).trimmed();
            }
            // The wait also ends once the helper exits, answering nothing unless a match was
            // already found.
            return found.has_value() || process_->state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

int LanNetwork::farUdpSocket(int port) const {
    int fd = -1;
    const QByteArray path = QByteArray("/run/netns/") + farNs_.toUtf8();
    // setns() moves only the calling thread; the socket stays in the namespace it was made in.
    std::thread maker([&] {
        // fd is written by the thread and read only after join(), so no other synchronisation is
        // needed; a failed open or setns leaves it at -1.
        const int ns = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (::setns(ns, CLONE_NEWNET) == 0) {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            // A socket that cannot bind is closed, so the caller gets either a bound descriptor or
            // -1.
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::close(ns);
    });
    maker.join();
    return fd;
}

QByteArray receiveDatagram(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // Zero (timeout) and -1 (error) both answer empty.
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    QByteArray buffer(2048, '\0');
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    // A longer datagram comes back cut to the 2048-byte buffer, since recv on a datagram socket
    // drops the excess.
    return n < 0 ? QByteArray() : buffer.left(n);
}

}  // namespace quorvel::test
