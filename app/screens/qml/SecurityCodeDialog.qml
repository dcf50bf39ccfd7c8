import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The session's security code (or why it isn't there yet) for both people to compare.
Dialog {
    id: dialog
    objectName: "securityCodeDialog"

    property string text: ""

    function show(text) {
        dialog.text = text
        open()
    }

    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (parent ? parent.width : 460) - 32)

    header: ColumnLayout {
        spacing: 8
        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            source: "qrc:/Quorvel/assets/icons/shield.svg"
            sourceSize: Qt.size(28, 28)
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Security code")
            font.pixelSize: 20
        }
    }

    Label {
        width: parent.width
        text: dialog.text
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "securityCodeOkButton"
            text: "OK"
            highlighted: true
            onClicked: dialog.close()
        }
    }
}
