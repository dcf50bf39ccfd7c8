import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// Who made the app, with the maker's web site and chat contact, at the bottom of home.
ColumnLayout {
    id: credit

    spacing: 0

    AppSnackBar { id: snack }
    LinkOpener { id: links; snackBar: snack }

    Label {
        text: qsTr("Developed by Velkarro")
        font.pixelSize: 12
        opacity: 0.65
        Layout.alignment: Qt.AlignHCenter
    }
    Flow {
        spacing: 4
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: credit.width
        Layout.preferredWidth: Math.min(implicitWidthHint, credit.width)
        readonly property real implicitWidthHint: site.implicitWidth + chat.implicitWidth + spacing
        Button {
            id: site
            objectName: "creditWebsiteButton"
            flat: true
            // Addresses and numbers as written, not in capitals.
            font.capitalization: Font.MixedCase
            text: DeveloperLinks.websiteHost
            icon.source: "qrc:/Quorvel/assets/icons/globe.svg"
            font.pixelSize: 13
            onClicked: links.open(DeveloperLinks.website)
        }
        Button {
            id: chat
            objectName: "creditChatButton"
            flat: true
            // Addresses and numbers as written, not in capitals.
            font.capitalization: Font.MixedCase
            text: "WhatsApp " + DeveloperLinks.phone
            icon.source: "qrc:/Quorvel/assets/icons/chat.svg"
            font.pixelSize: 13
            onClicked: links.open(DeveloperLinks.chatUrl)
        }
    }
}
