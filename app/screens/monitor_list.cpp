#include "screens/monitor_list.h"

#include <QVariantMap>
#include <memory>

#include "services/native/native_library_loader.h"

namespace quorvel {

MonitorList::MonitorList(QObject* parent) : QObject(parent) {}

MonitorList::MonitorList(QStringList libraryCandidates, QObject* parent)
    : QObject(parent), candidates_(std::move(libraryCandidates)) {}

QList<MonitorInfo> MonitorList::monitors() {
    if (monitors_) return *monitors_;
    QList<MonitorInfo> found;
    try {
        // A loader of its own: the library stays loaded in the process anyway, and the picker
        // must not depend on anything else having opened it.
        auto loader = candidates_ ? std::make_unique<NativeLibraryLoader>(*candidates_)
                                  : std::make_unique<NativeLibraryLoader>();
        ScreenCapture capture(*loader);
        found = capture.enumerateMonitors();
    } catch (...) {
        // No library or no enumeration: nothing to choose from.
        found.clear();
    }
    monitors_ = found;
    return found;
}

QVariantList MonitorList::available() {
    QVariantList out;
    for (const MonitorInfo& m : monitors()) {
        out.append(QVariantMap{{QStringLiteral("index"), m.index},
                               {QStringLiteral("width"), m.width},
                               {QStringLiteral("height"), m.height},
                               {QStringLiteral("primary"), m.primary}});
    }
    return out;
}

}  // namespace quorvel
