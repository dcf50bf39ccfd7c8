// The settings screen's logic on real database files: revoking a trusted controller makes its
// next request ask for consent (real session controllers and server), "Delete all local data"
// leaves no row, secret or partial file behind and keeps identity and preferences, the activity
// screen's texts, device code grouping, and the maker's links.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include "screens/developer_links.h"
#include "screens/device_activity_model.h"
#include "screens/display_formats.h"
#include "screens/host_screen_model.h"
#include "screens/recent_devices_model.h"
#include "screens/settings_screen_model.h"
#include "screens/trusted_devices_model.h"
#include "services/storage/local_data.h"
#include "services/trust_store.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Every qWaitFor in this file gives up after this many milliseconds, which is 20 seconds.
constexpr int kDeadline = 20'000;

// Counts the rows of a table straight from the file, past the app's own code.
int rowsIn(const QString& file, const char* table, const char* where = nullptr) {
    // A count of -1 means the file could not be opened read-only or the query could not run, for
    // example because the table is missing. This keeps "no answer" apart from a real count of 0.
    // The handle is closed even when opening fails, because SQLite can hand one back in that case.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    // The table and the filter are pasted in as plain SQL text, so callers pass literal fragments.
    // For example, rowsIn(file, "settings", "key LIKE 'trust_secret:%'") runs SELECT COUNT(*) FROM
    // settings WHERE key LIKE 'trust_secret:%'.
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    if (where) sql += std::string(" WHERE ") + where;
    sqlite3_stmt* stmt = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

// A host screen model over the host side that records each consent request and denies it.
struct HostPage {
    // The denial is posted to the event loop with a queued call. The answer therefore comes after
    // the consentRequested emission has returned, not from inside it. Every request is refused, so
    // a controller that is asked ends up ended rather than connected.
    explicit HostPage(Side& host) {
        model.setApp(host.container.get());
        QObject::connect(&model, &HostScreenModel::consentRequested, &model, [this] {
            QMetaObject::invokeMethod(
                &model, [this] { model.answerConsent(HostScreenModel::kDeny); },
                Qt::QueuedConnection);
        });
        // Construction blocks until the page has a code, the host waits for a peer, and its
        // signaling is up. Only then can a controller join with model.code().
        model.componentComplete();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !model.code().isEmpty() && host.status() == SessionStatus::waitingForPeer &&
                       host.controller->signalingUp();
            },
            kDeadline))
            << host.describe();
    }
    // This is declared before consentRequests, so the model exists when the spy's initializer
    // takes its address.
    HostScreenModel model;
    // The spy is built before the constructor body runs componentComplete, so it catches every
    // consent request from the first one on.
    QSignalSpy consentRequests{&model, &HostScreenModel::consentRequested};
};

}  // namespace

TEST(TrustedDevices, RevokedControllerIsAskedAgain) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString controllerId = controller.deviceId();
    // Trust is set up on both sides. The host stores the controller with a secret, and the
    // controller stores that same secret as its grant from the host.
    const QString secret = wait(TrustStore(host.container->database())
                                    .trust(controllerId, "Controller (" + controllerId + ")"));
    wait(TrustStore(controller.container->database()).rememberGrant(host.deviceId(), secret));

    HostPage page(host);
    const QString code = page.model.code();

    // Trusted: in with View Only, no question.
    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::connected &&
                   controller.status() == SessionStatus::connected;
        },
        kDeadline))
        << host.describe() << " / " << controller.describe();
    EXPECT_EQ(page.consentRequests.count(), 0);
    // The session is ended and both sides are brought back to idle before revoking. The second
    // join then starts from a clean waiting host.
    wait(controller.controller->endSession());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer &&
                   !controller.controller->signalingUp();
        },
        kDeadline))
        << host.describe();

    // The settings list shows it; revoking removes the row and the secret.
    TrustedDevicesModel trusted;
    // The spy exists before componentComplete, so the first read of the list counts as refresh
    // number 1.
    QSignalSpy refreshed(&trusted, &TrustedDevicesModel::refreshed);
    trusted.setApp(host.container.get());
    trusted.componentComplete();
    // The read may finish before the event loop runs again: count, don't wait for a new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() == 1; }, kDeadline));
    ASSERT_EQ(trusted.rowCount(), 1);
    EXPECT_EQ(trusted.data(trusted.index(0), TrustedDevicesModel::LabelRole).toString(),
              "Controller (" + controllerId + ")");
    // The added time is formatted as "YYYY-MM-DD HH:MM", with no seconds.
    EXPECT_TRUE(
        trusted.data(trusted.index(0), TrustedDevicesModel::AddedRole)
            .toString()
            .contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))));
    // Revoking re-reads the list, which gives the second refresh.
    trusted.revoke(controllerId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() == 2; }, kDeadline));
    EXPECT_EQ(trusted.rowCount(), 0);
    // The file is checked directly, so both the trusted row and its stored secret must really be
    // gone, not just hidden from the model.
    const QString file = wait(host.container->database()->databaseFile());
    EXPECT_EQ(rowsIn(file, "trusted_devices"), 0);
    EXPECT_EQ(rowsIn(file, "settings", "key LIKE 'trust_secret:%'"), 0);

    // The controller still holds its grant, but its proof no longer counts: it is asked.
    EXPECT_TRUE(
        wait(TrustStore(controller.container->database()).grantFrom(host.deviceId())).has_value());
    controller.notifier->reset();
    wait(controller.controller->joinSession(code));
    // The stale grant is no longer accepted, so the host page is asked. It denies, so the
    // controller ends and must not have reached View Only.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.consentRequests.count() == 1; }, kDeadline))
        << host.describe();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::ended; }, kDeadline))
        << controller.describe();
    EXPECT_NE(controller.mode(), AccessMode::viewOnly);
}

TEST(LocalData, DeleteAllLeavesNoRowSecretOrPartialFile) {
    QTemporaryDir dir;
    // Data and legacy folders live in a temporary directory, so each run starts from empty files.
    AppContainer container(AppContainer::Options{dir.filePath("data"), dir.filePath("legacy"), {}});
    AppDatabase* db = container.database();
    // Identity values and preferences are created first, because the test checks later that
    // deletion keeps them.
    const QString deviceId = wait(container.deviceIdentity()->getOrCreate());
    const QString code = wait(container.deviceIdentity()->hostCode());
    const QString hostKey = wait(container.deviceIdentity()->hostKey());
    const QString token = wait(container.deviceIdentity()->presenceToken());
    wait(container.themeMode()->setMode(ThemeModeNotifier::Mode::dark));
    wait(container.appLocale()->setLocale(QStringLiteral("bn")));
    wait(container.idleViewOnly()->setEnabled(true));
    // Everything from here to the activity log is data that delete-all must remove: trusted
    // controllers, a grant, a known host, a recent device and a finished session.
    wait(TrustStore(db).trust("c1", "Controller (c1)"));
    wait(TrustStore(db).trust("c2", "Controller (c2)"));
    wait(TrustStore(db).rememberGrant("h1", QString(43, QLatin1Char('a'))));
    wait(db->rememberHost("AA:BB:CC:DD:EE:FF", "Desk"));
    wait(db->saveRecentDevice("123456789", "r1", "Office PC", QStringLiteral("windows"),
                              QStringLiteral("tok")));
    const qint64 log = wait(db->startActivityLog("controller"));
    wait(db->updateActivityLogPeerDevice(log, "r1"));
    wait(db->finishActivityLog(log, QStringLiteral("guide")));

    const QString file = wait(db->databaseFile());
    // The folder for partial incoming files is derived from the database path. It gets two
    // ".partial" files and one other file, 5000 bytes each.
    const QDir incoming(LocalData::partialFolderFor(file));
    ASSERT_TRUE(QDir().mkpath(incoming.path()));
    for (const char* name :
         {"1734000000000000-17.partial", "1734000000000001-99.partial", "notes.txt"}) {
        QFile f(incoming.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
    }

    // The home screen's list is open meanwhile: it empties by itself.
    RecentDevicesModel recent;
    recent.setApp(&container);
    recent.componentComplete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent.rowCount() == 1; }, kDeadline));

    SettingsScreenModel settings;
    settings.setApp(&container);
    QSignalSpy deleted(&settings, &SettingsScreenModel::localDataDeleted);
    // Two calls in a row must give exactly one localDataDeleted, and deleting() must be false once
    // it is done.
    settings.deleteAllLocalData();
    settings.deleteAllLocalData();  // a second tap while it runs changes nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.count() >= 1; }, kDeadline));
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toString(), QStringLiteral("Local data deleted"));
    EXPECT_FALSE(settings.deleting());

    for (const char* table :
         {"trusted_devices", "known_hosts", "activity_log_entries", "recent_devices"})
        EXPECT_EQ(rowsIn(file, table), 0) << table;
    EXPECT_EQ(rowsIn(file, "settings", "key LIKE 'trust_secret:%' OR key LIKE 'trusted_by:%'"), 0);
    // Only files matching "*.partial" are removed. notes.txt in the same folder must survive.
    EXPECT_EQ(incoming.entryList({"*.partial"}, QDir::Files), QStringList());
    EXPECT_TRUE(QFile::exists(incoming.filePath("notes.txt"))) << "not ours to delete";
    EXPECT_TRUE(QTest::qWaitFor([&] { return recent.rowCount() == 0; }, kDeadline));

    // What makes the device itself, and the user's choices, stay.
    EXPECT_EQ(wait(db->getSetting("device_id")), std::optional<QString>(deviceId));
    EXPECT_EQ(wait(db->getSetting("host_code")), std::optional<QString>(code));
    EXPECT_EQ(wait(db->getSetting("host_key")), std::optional<QString>(hostKey));
    EXPECT_EQ(wait(db->getSetting("presence_token")), std::optional<QString>(token));
    EXPECT_EQ(wait(db->getSetting("theme_mode")), std::optional<QString>("dark"));
    EXPECT_EQ(wait(db->getSetting("locale")), std::optional<QString>("bn"));
    EXPECT_EQ(wait(db->getSetting("idle_view_only")), std::optional<QString>("true"));

    // And the app goes on: new rows can be written at once.
    wait(db->trustDevice("c3", "Controller (c3)"));
    EXPECT_EQ(rowsIn(file, "trusted_devices"), 1);
}

TEST(DeviceActivity, NewestFirstWithTitlesAndDurations) {
    QTemporaryDir dir;
    AppContainer container(AppContainer::Options{dir.filePath("data"), dir.filePath("legacy"), {}});
    AppDatabase* db = container.database();
    // Three sessions with r1 (one still running) and one with somebody else.
    const qint64 a = wait(db->startActivityLog("host"));
    wait(db->updateActivityLogPeerDevice(a, "r1"));
    wait(db->finishActivityLog(a, QStringLiteral("fullControl")));
    const qint64 other = wait(db->startActivityLog("host"));
    wait(db->updateActivityLogPeerDevice(other, "r2"));
    // Start times are stored in whole seconds. Waiting just over a second makes b start strictly
    // later than a, and c later than b, so newest-first ordering is fixed.
    QTest::qWait(1100);  // whole seconds: the next one starts later
    const qint64 b = wait(db->startActivityLog("controller"));
    wait(db->updateActivityLogPeerDevice(b, "r1"));
    wait(db->finishActivityLog(b, std::nullopt));
    QTest::qWait(1100);
    const qint64 c = wait(db->startActivityLog("controller"));
    wait(db->updateActivityLogPeerDevice(c, "r1"));

    DeviceActivityModel model;
    model.setApp(&container);
    model.setDeviceId("r1");
    // loading is already true before componentComplete, so the UI never shows an empty list as
    // final while the read is still pending.
    EXPECT_TRUE(model.loading());
    model.componentComplete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.loading(); }, kDeadline));
    ASSERT_EQ(model.rowCount(), 3);
    auto at = [&](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, DeviceActivityModel::TitleRole).toString(), "As controller");
    EXPECT_TRUE(at(0, DeviceActivityModel::SubtitleRole).toString().endsWith(" · in progress"));
    EXPECT_FALSE(at(0, DeviceActivityModel::AsHostRole).toBool());
    EXPECT_EQ(at(1, DeviceActivityModel::TitleRole).toString(), "As controller");
    // b is started and finished within moments. Its duration is 0 or 1 second, depending on
    // whether a second boundary fell in between.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" · 0m [01]s$"))
                    .match(at(1, DeviceActivityModel::SubtitleRole).toString())
                    .hasMatch());
    EXPECT_EQ(at(2, DeviceActivityModel::TitleRole).toString(), "As host · Full Control");
    EXPECT_TRUE(at(2, DeviceActivityModel::AsHostRole).toBool());

    // A device with no sessions still finishes loading, with zero rows.
    DeviceActivityModel empty;
    empty.setApp(&container);
    empty.setDeviceId("nobody");
    empty.componentComplete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !empty.loading(); }, kDeadline));
    EXPECT_EQ(empty.rowCount(), 0);
}

TEST(DisplayFormats, DatesDurationsCodesAndModes) {
    // The time is built in the system time zone, so formatDate's output is compared in the same
    // zone.
    const QDateTime start(QDate(2025, 3, 1), QTime(9, 5, 7), QTimeZone::systemTimeZone());
    EXPECT_EQ(DisplayFormats::formatDate(start), "2025-03-01 09:05");
    struct {
        qint64 seconds;
        const char* text;
    } durations[] = {{42, "0m 42s"},     {3599, "59m 59s"},    {3600, "1h 0m 0s"},
                     {3903, "1h 5m 3s"}, {90000, "25h 0m 0s"}, {-5, "0m 0s"}};
    for (const auto& d : durations)
        EXPECT_EQ(DisplayFormats::durationText(d.seconds), d.text) << d.seconds;

    // The entry is id 1, role host, peer r1, mode guide, running from start to start + 3599 s.
    // That gives the "59m 59s" subtitle.
    ActivityLogEntry entry{1, "host", "r1", "guide", start, start.addSecs(3599)};
    EXPECT_EQ(DeviceActivityModel::titleOf(entry), "As host · Guide");
    EXPECT_EQ(DeviceActivityModel::subtitleOf(entry), "2025-03-01 09:05 · 59m 59s");
    entry.mode = "somethingNew";  // a mode this version does not know: no label
    EXPECT_EQ(DeviceActivityModel::titleOf(entry), "As host");

    // Only nine-character codes are grouped in threes. "abc def g" is cut by position into "abc",
    // " de" and "f g", which are joined with spaces. Eight characters come back unchanged.
    EXPECT_EQ(DisplayFormats::formatDeviceCode("123456789"), "123 456 789");
    EXPECT_EQ(DisplayFormats::formatDeviceCode("12345678"), "12345678");
    EXPECT_EQ(DisplayFormats::formatDeviceCode("abc def g"), "abc  de f g");  // as typed
    EXPECT_EQ(DisplayFormats::accessModeLabel(AccessMode::viewOnly), "View Only");
    EXPECT_EQ(DisplayFormats::accessModeLabel(AccessMode::guide), "Guide");
    EXPECT_EQ(DisplayFormats::accessModeLabel(AccessMode::fullControl), "Full Control");
}

// Receives what the system would have opened, so no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The URLs passed to handle, in the order they arrived.
    QList<QUrl> urls;
public slots:
    // This must stay a slot named handle, because setUrlHandler below looks it up by that name.
    void handle(const QUrl& url) { urls << url; }
};

TEST(DeveloperLinks, LabelsAndOpening) {
    EXPECT_EQ(DeveloperLinks::linkLabel("https://www.example.com/quorvel/privacy.html"),
              "example.com/quorvel/privacy.html");
    EXPECT_EQ(DeveloperLinks::linkLabel("https://example.com/p.html"), "example.com/p.html");
    EXPECT_EQ(DeveloperLinks::linkLabel("https://a.b.example.org:8080/x"), "b.example.org:8080/x");
    EXPECT_TRUE(DeveloperLinks::termsUrl().startsWith(DeveloperLinks::website()));
    EXPECT_TRUE(DeveloperLinks::termsUrl().endsWith("/quorvel/terms.html"));
    EXPECT_TRUE(DeveloperLinks::privacyUrl().endsWith("/quorvel/privacy.html"));
    EXPECT_TRUE(DeveloperLinks::chatUrl().startsWith("https://"));

    DeveloperLinks links;
    UrlCatcher catcher;
    // https links go to the catcher, so open() succeeds without starting a browser. The handler is
    // removed again before the URLs are compared.
    QDesktopServices::setUrlHandler("https", &catcher, "handle");
    EXPECT_TRUE(links.open(DeveloperLinks::privacyUrl()));
    EXPECT_TRUE(links.open(DeveloperLinks::chatUrl()));
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.urls,
              QList<QUrl>({QUrl(DeveloperLinks::privacyUrl()), QUrl(DeveloperLinks::chatUrl())}));

    // Nothing to open with: the caller hears so and tells the user.
    EXPECT_FALSE(links.open(""));
    EXPECT_FALSE(links.open("not an address"));
    // PATH is pointed at an empty directory and the browser variables are cleared, so nothing can
    // open the unknown scheme. PATH is restored afterwards so the following tests are not
    // affected.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER"}) qunsetenv(name);
    EXPECT_FALSE(links.open("quorvel-nothing-opens-this://x"));
    qputenv("PATH", path);
}

#include "settings_models_test.moc"
