import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The home screen's saved devices, newest connection first. Presence is asked for only while
// `active` (the home screen is the visible page).
Item {
    id: list

    required property AppContainer app
    required property AppTheme theme
    property bool active: false

    signal connectRequested(string code)
    signal activityRequested(string deviceId, string name, string code)

    implicitHeight: column.implicitHeight

    RecentDevicesModel {
        id: devices
        objectName: "recentDevicesModel"
        app: list.app
        active: list.active
    }

    ColumnLayout {
    id: column
    width: list.width
    spacing: 12

    Label {
        text: qsTr("Recent devices")
        font.pixelSize: 18
        font.weight: Font.Medium
        Layout.topMargin: 16
    }
    Label {
        objectName: "recentDevicesEmpty"
        visible: devices.count === 0
        text: qsTr("Devices you connect with will appear here.")
        opacity: 0.72
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Repeater {
        model: devices
        delegate: DeviceCard {
            theme: list.theme
            Layout.fillWidth: true
            onConnectClicked: list.connectRequested(code)
            onActivityClicked: list.activityRequested(deviceId, name, code)
            onDeleteClicked: {
                removeDialog.deviceId = deviceId
                removeDialog.deviceName = name
                removeDialog.open()
            }
        }
    }

    }

    // Outside the layout: a dialog's size never takes part in the list's.
    Dialog {
        id: removeDialog
        objectName: "removeDeviceDialog"
        property string deviceId
        property string deviceName
        anchors.centerIn: Overlay.overlay
        // From the window, not the page: the page's layout never feeds the dialog's size.
        width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 512) - 32)
        modal: true
        title: qsTr("Remove %1?").arg(deviceName)

        // Sized from the dialog's own width, so its height never feeds back into it.
        contentHeight: removeDialogText.implicitHeight
        Label {
            id: removeDialogText
            width: removeDialog.availableWidth
            text: qsTr("This removes the device and its activity log from this device.")
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "removeDeviceCancelButton"
                text: qsTr("Cancel")
                flat: true
                onClicked: removeDialog.close()
            }
            Button {
                objectName: "removeDeviceConfirmButton"
                text: qsTr("Delete")
                highlighted: true
                onClicked: {
                    removeDialog.close()
                    devices.remove(removeDialog.deviceId)
                }
            }
        }
    }
}
