/*
 * Supplies the snack bar text, translated in the AccessibilityDisclosure context on each read, so
 * it follows the installed translators.
 */
#include "screens/accessibility_disclosure.h"

#include <QCoreApplication>

namespace quorvel {

QString AccessibilityDisclosure::notEnabledText() {
    return QCoreApplication::translate("AccessibilityDisclosure",
                                       "The Accessibility service is off, so Full Control isn't "
                                       "available. Choose another access level.");
}

}  // namespace quorvel
