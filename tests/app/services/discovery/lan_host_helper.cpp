// A second app process for the local-network tests: a host on the near side of the test
// network. The test process can talk to only one avahi daemon (the D-Bus library fixes the
// system bus address at its first connection), so what is announced on the near side is
// announced from here, through the daemon that DBUS_SYSTEM_BUS_ADDRESS names.
//
// Commands, one per line on standard input:
//   host <signaling url> <data folder> <lan_discovery value or "unset">
//        starts a real host screen (its announcement follows the setting)
//   close                      stops sharing (the host screen closes)
//   advertise <code> <mac or -> <name...>
//                              announces through a service of its own (replacing the last)
//   withdraw                   stops that announcement
// Reports, one per line on standard output:
//   status <session status number>, hosting <code>, announced <name>, withdrawn, unavailable
// End of input ends the process.
#include <unistd.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "screens/host_screen_model.h"
#include "services/discovery/host_lan_announcement.h"
#include "services/discovery/lan_discovery_service.h"
#include "services/storage/app_database.h"
#include "services/webrtc/webrtc_peer.h"

using namespace quorvel;

namespace {

void report(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<> startHost(AppContainer* container, QString setting,
                        std::unique_ptr<HostScreenModel>& screen) {
    if (setting != QStringLiteral("unset"))
        co_await container->database()->setSetting(QStringLiteral("lan_discovery"), setting);
    screen = std::make_unique<HostScreenModel>();
    screen->setApp(container);
    HostScreenModel* model = screen.get();
    QObject::connect(model, &HostScreenModel::stateChanged, model, [model] {
        report("status " + QString::number(model->statusValue()));
        if (model->status() == SessionStatus::waitingForPeer) report("hosting " + model->code());
    });
    screen->componentComplete();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::unique_ptr<AppContainer> container;
    std::unique_ptr<HostScreenModel> screen;
    LanDiscoveryService service;
    QObject::connect(&service, &LanDiscoveryService::advertisingChanged, [&](bool on) {
        report(on ? "announced " + service.advertisedName() : QStringLiteral("withdrawn"));
    });
    QObject::connect(&service, &LanDiscoveryService::advertisingFailed,
                     [](const QString&) { report("unavailable"); });
    QTimer watch;  // the host screen's announcement, once there is one
    bool announced = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        HostLanAnnouncement* lan = screen ? screen->lanAnnouncement() : nullptr;
        const bool now = lan && lan->announced();
        if (now == announced) return;
        announced = now;
        report(now ? "announced " + lan->service().advertisedName() : QStringLiteral("withdrawn"));
    });
    watch.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            screen.reset();
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, n);
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QStringList words =
                QString::fromUtf8(pending.left(end)).split(u' ', Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.isEmpty()) continue;
            if (words[0] == "host" && words.size() == 4 && !container) {
                auto options = std::make_shared<SessionControllerOptions>();
                options->signalingUrl = QUrl(words[1]);
                options->makePeer = [](std::optional<QList<QVariantMap>> ice) {
                    return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                                        WebRtcPeer::NetworkScope::loopbackOnly);
                };
                container = std::make_unique<AppContainer>(
                    AppContainer::Options{words[2] + "/data", words[2] + "/legacy", options});
                startHost(container.get(), words[3], screen);
            } else if (words[0] == "close" && screen) {
                screen->close();
            } else if (words[0] == "advertise" && words.size() >= 4) {
                const std::optional<QString> mac =
                    words[2] == "-" ? std::nullopt : std::optional<QString>(words[2]);
                service.advertise(words.mid(3).join(u' '), mac, words[1]);
            } else if (words[0] == "withdraw") {
                service.stopAdvertising();
            }
        }
    });
    return app.exec();
}
