// The theme modes as QML names them, for the settings page's selector. The values are
// ThemeModeNotifier::Mode's, so a choice crosses into C++ as that number; the stored text stays
// the notifier's own.
#pragma once

#include <qqmlintegration.h>
#include <QObject>

#include "providers/settings_notifiers.h"

namespace quorvel {
namespace ThemeModeChoice {
Q_NAMESPACE
QML_ELEMENT

enum Value {
    System = int(ThemeModeNotifier::Mode::system),
    Light = int(ThemeModeNotifier::Mode::light),
    Dark = int(ThemeModeNotifier::Mode::dark),
};
Q_ENUM_NS(Value)

}  // namespace ThemeModeChoice
}  // namespace quorvel
