// The access modes as QML names them, for the pages that show or choose one (the consent
// dialog, the host's mode toolbar). The values are AccessMode's positions, so a choice crosses
// into C++ as that number; NoMode stands for "no mode" and for a refused request.
#pragma once

#include <qqmlintegration.h>
#include <QObject>

#include "models/session_state.h"

namespace quorvel {
namespace AccessModeChoice {
Q_NAMESPACE
QML_ELEMENT

enum Value {
    NoMode = -1,
    ViewOnly = int(AccessMode::viewOnly),
    Guide = int(AccessMode::guide),
    FullControl = int(AccessMode::fullControl),
};
Q_ENUM_NS(Value)

}  // namespace AccessModeChoice
}  // namespace quorvel
