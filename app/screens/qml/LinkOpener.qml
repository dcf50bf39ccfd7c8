import QtQuick
import Quorvel

// Opens the maker's addresses outside the app; when the system cannot, the page's snack bar
// says so instead of nothing happening.
QtObject {
    id: opener
    property var snackBar

    function open(address) {
        if (DeveloperLinks.open(address))
            return true
        if (snackBar)
            snackBar.show(qsTr("No app on this device could open %1").arg(address))
        return false
    }
}
