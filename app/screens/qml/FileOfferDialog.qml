import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// "Receive a file?": shown while the other side's offer waits for an answer. Tapping outside
// does not close it; Receive accepts, anything else declines.
Dialog {
    id: dialog
    objectName: "fileOfferDialog"

    property ChatFilesFeature feature

    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(520, (parent ? parent.width : 520) - 32)
    Connections {
        target: dialog.feature
        function onOfferChanged() {
            if (dialog.feature.hasOffer)
                dialog.open()
            else
                dialog.close()
        }
    }
    // Escape, or the offer ending by time-out: a decline (the second answer is ignored).
    onClosed: if (feature) feature.answerOffer(false)

    header: ColumnLayout {
        spacing: 8
        Image {
            source: "qrc:/Quorvel/assets/icons/download.svg"
            sourceSize: Qt.size(32, 32)
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
        }
        Label {
            text: qsTr("Receive a file?")
            font.pixelSize: 22
            Layout.alignment: Qt.AlignHCenter
        }
    }

    Label {
        objectName: "fileOfferText"
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.feature
              ? qsTr("The other device wants to send you ") + "\"" + dialog.feature.offerFileName
                + "\" (" + Formats.bytes(dialog.feature.offerBytes) + ").\n\n"
                + qsTr("Only accept files you expect. It will be saved in: ")
                + dialog.feature.receiveFolder
              : ""
    }

    footer: DialogButtonBox {
        Button {
            objectName: "fileOfferDeclineButton"
            text: qsTr("Decline")
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "fileOfferReceiveButton"
            text: qsTr("Receive")
            highlighted: true
            onClicked: dialog.feature.answerOffer(true)
        }
    }
}
