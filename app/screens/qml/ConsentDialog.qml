import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// What the host allows a controller that asks to connect. ask() opens it with View Only
// selected; it closes only through its two buttons and reports decided(-1) for Deny or the
// chosen mode's number (0 View Only, 1 Guide, 2 Full Control).
Dialog {
    id: dialog
    objectName: "consentDialog"

    property int selection: 0
    signal decided(int choice)

    component Option: RadioButton {
        id: option
        required property int choice
        required property string title
        required property string line

        text: title
        checked: dialog.selection === choice
        onClicked: dialog.selection = choice
        Layout.fillWidth: true

        contentItem: Column {
            leftPadding: option.indicator.width + option.spacing
            spacing: 2
            Label {
                text: option.title
                font.pixelSize: 16
                font.weight: Font.Medium
                width: option.availableWidth - option.indicator.width - option.spacing
                wrapMode: Text.Wrap
            }
            Label {
                text: option.line
                font.pixelSize: 13
                opacity: 0.75
                width: option.availableWidth - option.indicator.width - option.spacing
                wrapMode: Text.Wrap
            }
        }
    }

    function ask() {
        selection = 0
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 520, 520)
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    title: qsTr("Incoming connection request")

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            text: qsTr("A controller wants to connect to this device. Choose what to allow:")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.bottomMargin: 4
        }

        // Written out rather than repeated: a model of translated texts would rebuild the
        // options on every language change.
        Option {
            objectName: "consentOptionViewOnly"
            choice: 0
            title: qsTr("View Only")
            line: qsTr("Controller can see your screen only.")
        }
        Option {
            objectName: "consentOptionGuide"
            choice: 1
            title: qsTr("Guide")
            line: qsTr("Controller can see your screen and point, but cannot click or type.")
        }
        Option {
            objectName: "consentOptionFullControl"
            choice: 2
            title: qsTr("Full Control")
            line: qsTr("Controller can see your screen and fully control mouse/keyboard.")
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "consentDenyButton"
            text: qsTr("Deny")
            flat: true
            onClicked: {
                dialog.close()
                dialog.decided(-1)
            }
        }
        Button {
            objectName: "consentAllowButton"
            text: qsTr("Allow")
            highlighted: true
            onClicked: {
                dialog.close()
                dialog.decided(dialog.selection)
            }
        }
    }
}
