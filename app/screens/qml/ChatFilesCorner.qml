import QtQuick
import QtQuick.Controls
import Quorvel

// The session screen's chat and files: the side panel (made each time it opens) and the
// "Receive a file?" dialog for the other side's offers.
Item {
    id: corner

    property ChatFilesFeature feature
    required property AppTheme theme

    function openPanel() {
        if (feature)
            panelLoader.active = true
    }

    Loader {
        id: panelLoader
        active: false
        sourceComponent: SessionSidePanel {
            parent: Overlay.overlay
            feature: corner.feature
            theme: corner.theme
            Component.onCompleted: open()
            onClosed: panelLoader.active = false
        }
    }

    FileOfferDialog {
        parent: Overlay.overlay
        feature: corner.feature
    }
}
