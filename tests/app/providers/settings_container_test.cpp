/*
 * Tests three things against real storage in a fresh temporary directory: the settings notifiers,
 * language resolution, and the app container. The notifiers are tested on how they read stored
 * texts, what they write back and when their in-memory values change. Language resolution is
 * checked from a setting and a preferred-language list. The container is checked on how it creates
 * its slots lazily and tears them down. Loaded builds all four notifiers over one database and
 * blocks until each has loaded. Tests either write raw texts with setSetting and then build
 * notifiers, or call setters and read the stored text back with getSetting.
 */
#include <gtest/gtest.h>

#include "app/support/wait.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "providers/app_container.h"
#include "providers/language_controller.h"
#include "providers/settings_notifiers.h"
#include "services/device_identity.h"
#include "services/storage/app_database.h"

using namespace quorvel;
using quorvel::test::wait;

namespace {

// Returns at once when already loaded, because a spy made afterwards would wait for a signal that
// has already fired. Otherwise it waits up to 5 seconds for loadedChanged. The ASSERT_TRUE only
// leaves this helper, so the calling test goes on with a recorded failure.
template <typename N>
void waitLoaded(N* notifier) {
    if (notifier->loaded()) return;
    QSignalSpy spy(notifier, &SettingNotifier::loadedChanged);
    ASSERT_TRUE(spy.wait(5000));
}

class SettingsTest : public testing::Test {
protected:
    // The four notifiers over the test's database, each with its load step finished.
    struct Loaded {
        // Members start in declaration order, so all four loads are already under way before the
        // first wait.
        explicit Loaded(AppDatabase* db) : theme(db), locale(db), idle(db), lan(db) {
            waitLoaded(&theme);
            waitLoaded(&locale);
            waitLoaded(&idle);
            waitLoaded(&lan);
        }
        ThemeModeNotifier theme;
        AppLocaleNotifier locale;
        IdleViewOnlyNotifier idle;
        LanDiscoveryNotifier lan;
    };

    // dir_ is declared before db_ so the database opens inside an existing directory and is
    // destroyed before the directory is removed.
    QTemporaryDir dir_;
    AppDatabase db_{dir_.path(), dir_.filePath(QStringLiteral("docs"))};
};

TEST_F(SettingsTest, DefaultsWriteNothing) {
    Loaded n(&db_);
    auto& [theme, locale, idle, lan] = n;
    EXPECT_EQ(theme.mode(), ThemeModeNotifier::Mode::system);
    EXPECT_EQ(locale.locale(), std::nullopt);
    EXPECT_FALSE(idle.enabled());
    EXPECT_FALSE(lan.enabled());
    // Defaults are held in memory only: none of the four keys is stored until a setter runs.
    for (const char* key : {"theme_mode", "locale", "idle_view_only", "lan_discovery"})
        EXPECT_EQ(wait(db_.getSetting(QLatin1String(key))), std::nullopt) << key;
}

TEST_F(SettingsTest, StoredTextsAsTable) {
    struct Case {
        const char* theme;
        ThemeModeNotifier::Mode expectedTheme;
        const char* locale;
        QString expectedLocale;  // empty: follow the system
        const char* flag;
        bool expectedFlag;
    };
    // Only the exact text "true" enables a flag ("TRUE" and "1" do not), an unknown theme such as
    // "purple" falls back to system, and a stored "system" locale gives an empty language code.
    const Case cases[] = {
        {"dark", ThemeModeNotifier::Mode::dark, "bn", "bn", "true", true},
        {"light", ThemeModeNotifier::Mode::light, "system", "", "TRUE", false},
        {"purple", ThemeModeNotifier::Mode::system, "en", "en", "1", false},
        {"system", ThemeModeNotifier::Mode::system, "system", "", "false", false},
    };
    for (const Case& c : cases) {
        wait(db_.setSetting("theme_mode", c.theme));
        wait(db_.setSetting("locale", c.locale));
        wait(db_.setSetting("idle_view_only", c.flag));
        wait(db_.setSetting("lan_discovery", c.flag));
        // A fresh set of notifiers per case, so each value comes from the texts just stored and
        // not from an earlier case.
        Loaded n(&db_);
        auto& [theme, locale, idle, lan] = n;
        EXPECT_EQ(theme.mode(), c.expectedTheme) << c.theme;
        EXPECT_EQ(locale.languageCode(), c.expectedLocale) << c.locale;
        EXPECT_EQ(idle.enabled(), c.expectedFlag) << c.flag;
        EXPECT_EQ(lan.enabled(), c.expectedFlag) << c.flag;
    }
}

TEST_F(SettingsTest, SettersChangeAtOnceAndWriteThrough) {
    AppLocaleNotifier locale(&db_);
    waitLoaded(&locale);
    QSignalSpy changed(&locale, &AppLocaleNotifier::localeChanged);
    // The task is not awaited yet: the new code and the localeChanged signal must already be
    // visible while the write is pending.
    auto task = locale.setLocale(QStringLiteral("bn"));
    EXPECT_EQ(locale.languageCode(), "bn") << "in memory before the write completes";
    EXPECT_EQ(changed.count(), 1);
    wait(std::move(task));
    EXPECT_EQ(wait(db_.getSetting("locale")), QStringLiteral("bn"));
    // Following the system is stored as the text "system", not by removing the key.
    wait(locale.setLocale(std::nullopt));
    EXPECT_EQ(wait(db_.getSetting("locale")), QStringLiteral("system"));

    ThemeModeNotifier theme(&db_);
    wait(theme.setMode(ThemeModeNotifier::Mode::dark));
    EXPECT_EQ(wait(db_.getSetting("theme_mode")), QStringLiteral("dark"));
    IdleViewOnlyNotifier idle(&db_);
    wait(idle.setEnabled(true));
    EXPECT_EQ(wait(db_.getSetting("idle_view_only")), QStringLiteral("true"));

    // A value chosen before the load finished is not overwritten by the load.
    ThemeModeNotifier early(&db_);
    // choose sets the mode while the load is still running; the load finishing afterwards must
    // keep light.
    early.choose(ThemeModeNotifier::Mode::light);
    waitLoaded(&early);
    EXPECT_EQ(early.mode(), ThemeModeNotifier::Mode::light);
}

TEST(LanguageResolution, Table) {
    struct Case {
        std::optional<QString> setting;
        QStringList preferred;
        const char* expected;
    };
    // Without a setting, the first preferred entry whose language part is supported wins ("bn-IN"
    // gives "bn" even after "fr"); with none supported, or an empty list, "bn" is chosen. A stored
    // setting overrides the list.
    const Case cases[] = {
        {std::nullopt, {"de-DE"}, "bn"},  // none supported: the first supported language
        {std::nullopt, {"de-DE", "en-US"}, "en"},
        {std::nullopt, {"bn-BD"}, "bn"},
        {std::nullopt, {}, "bn"},
        {std::nullopt, {"fr", "bn-IN", "en"}, "bn"},
        {QStringLiteral("en"), {"bn-BD"}, "en"},
        {QStringLiteral("bn"), {"en-US"}, "bn"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageController::resolve(c.setting, c.preferred), c.expected)
            << c.preferred.join(',').toStdString();
    // Legacy codes map to their current ones, and uppercase input is accepted.
    EXPECT_EQ(LanguageController::canonicalLanguage("iw"), "he");
    EXPECT_EQ(LanguageController::canonicalLanguage("IN"), "id");
}

TEST(AppContainer, SlotsAreLazySharedAndReleasedInReverse) {
    QTemporaryDir dir;
    QStringList destroyed;
    {
        AppContainer container({dir.path(), dir.filePath("docs")});
        EXPECT_TRUE(container.createdSlots().isEmpty());
        // The same pointer on each call shows a slot is built once and then shared.
        EXPECT_EQ(container.session(), container.session());
        EXPECT_EQ(container.createdSlots(), QStringList{"session"})
            << "no database for the session";

        DeviceIdentity* identity = container.deviceIdentity();
        EXPECT_EQ(identity, container.deviceIdentity());
        EXPECT_EQ(container.themeMode(), container.themeMode());
        // Asking for the device identity first creates the database it depends on, so appDatabase
        // is listed before deviceIdentity.
        EXPECT_EQ(container.createdSlots(),
                  (QStringList{"session", "appDatabase", "deviceIdentity", "themeMode"}));
        const QString code = wait(identity->hostCode());
        EXPECT_EQ(code.size(), 9);

        for (QObject* o :
             {static_cast<QObject*>(container.session()),
              static_cast<QObject*>(container.database()), static_cast<QObject*>(identity),
              static_cast<QObject*>(container.themeMode())}) {
            // The class name is captured now, because by the time destroyed fires the derived
            // destructors have run and the object reports only QObject; section keeps the part
            // after the last "::".
            QObject::connect(o, &QObject::destroyed,
                             [&destroyed, name = QString(o->metaObject()->className())] {
                                 destroyed << name.section("::", -1);
                             });
        }
    }
    // Release runs in reverse creation order, so each object outlives the ones built on it.
    EXPECT_EQ(destroyed, (QStringList{"ThemeModeNotifier", "DeviceIdentity", "AppDatabase",
                                      "SessionNotifier"}));
    // The database was closed: a new container reads what the old one wrote.
    AppContainer again({dir.path(), dir.filePath("docs")});
    // A second container over the same directory must open and read the database again, which
    // needs the first one fully closed.
    EXPECT_EQ(wait(again.deviceIdentity()->hostCode()).size(), 9);
}

}  // namespace
