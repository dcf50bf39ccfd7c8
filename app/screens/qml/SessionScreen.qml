import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The page both sides see while a session runs: the host's picture on the controller (with
// its pointer and keyboard becoming remote input), the preview with the guide dot and taps on
// the host, the banners, the session's actions and, on the host, the access-level selector.
// Going back keeps the session; it closes when the session ends.
Page {
    id: page
    objectName: "sessionScreen"

    required property AppContainer app
    required property AppTheme theme

    // The page left the navigation stack (popped or replaced).
    signal pageRemoved()

    StackView.onRemoved: pageRemoved()
    // The remote keyboard takes the keyboard whenever the page comes to the front.
    StackView.onActivated: remoteKeyboard.forceActiveFocus()
    Component.onDestruction: {
        page.applyFullScreen(false)
        model.close()
    }

    // The window's visibility and place before full screen, restored when it is left.
    property int visibilityBeforeFullScreen: Window.Windowed
    property rect geometryBeforeFullScreen
    function applyFullScreen(on) {
        const w = page.Window.window
        if (!w)
            return
        if (on && w.visibility !== Window.FullScreen) {
            page.visibilityBeforeFullScreen = w.visibility
            page.geometryBeforeFullScreen = Qt.rect(w.x, w.y, w.width, w.height)
            w.showFullScreen()
            // Without a window manager nobody resizes the window for full screen.
            if (w.width < w.screen.width || w.height < w.screen.height) {
                w.x = w.screen.virtualX
                w.y = w.screen.virtualY
                w.width = w.screen.width
                w.height = w.screen.height
            }
        } else if (!on && w.visibility === Window.FullScreen) {
            if (page.visibilityBeforeFullScreen === Window.Maximized) {
                w.showMaximized()
                return
            }
            w.showNormal()
            const g = page.geometryBeforeFullScreen
            if (g.width > 0 && (w.width !== g.width || w.height !== g.height)) {
                w.x = g.x
                w.y = g.y
                w.width = g.width
                w.height = g.height
            }
        }
    }

    background: Rectangle { color: page.theme.surface }

    SessionScreenModel {
        id: model
        app: page.app
    }

    Connections {
        target: model
        function onSnack(text) { page.showSnack(text) }
        function onCloseRequested() { page.closeForEnd() }
        function onViewChanged() {
            page.applyFullScreen(model.fullScreen)
            // The keyboard stays with the remote device whichever way the view changed.
            remoteKeyboard.forceActiveFocus()
        }
    }

    function showSnack(text) {
        snack.show(text)
    }

    // The session ended: whatever dialog is open goes, then the page.
    function closeForEnd() {
        for (const d of [typeTextDialog, securityDialog, monitorDialog])
            d.close()
        if (pinChallenge.visible)
            pinChallenge.close()
        const view = page.StackView.view
        if (view && page.StackView.index > 0)
            view.pop(view.get(page.StackView.index - 1))
    }

    function switchMonitor() {
        const list = monitorListComponent.createObject(page)
        const count = list ? list.available().length : 0
        if (list)
            list.destroy()
        if (count < 2) {
            showSnack(qsTr("Only one monitor is connected."))
            return
        }
        monitorDialog.open()
    }

    function requestFullControl() {
        if (!accessibility.ensureEnabled()) {
            showSnack(accessibility.notEnabledText)
            return
        }
        pinChallenge.start()
    }

    Component {
        id: monitorListComponent
        MonitorList { }
    }

    AccessibilityDisclosure { id: accessibility }

    header: ToolBar {
        visible: !model.fullScreen
        Material.background: page.theme.surface
        Material.foreground: page.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                visible: page.StackView.index > 0
                // Going back leaves the session running.
                onClicked: page.StackView.view.pop()
            }
            Label {
                text: model.title
                font.pixelSize: 20
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.leftMargin: page.StackView.index > 0 ? 0 : 16
            }
            // In the app bar, so it never covers the picture.
            BandwidthOverlay {
                Layout.rightMargin: 8
                text: model.bandwidthText
            }
            ToolButton {
                objectName: "scaleModeButton"
                focusPolicy: Qt.NoFocus
                visible: !model.isHost && model.compositor !== null
                icon.source: model.actualSize ? "qrc:/Quorvel/assets/icons/fit_window.svg"
                                              : "qrc:/Quorvel/assets/icons/actual_size.svg"
                ToolTip.visible: hovered
                ToolTip.text: model.actualSize ? qsTr("Fit to window") : qsTr("Actual size")
                onClicked: model.actualSize = !model.actualSize
            }
            ToolButton {
                objectName: "fullScreenButton"
                focusPolicy: Qt.NoFocus
                visible: !model.isHost
                icon.source: "qrc:/Quorvel/assets/icons/fullscreen.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Full screen (F11; Esc leaves)")
                onClicked: model.fullScreen = true
            }
            VoiceRecordingActions {
                feature: model.voiceRecording
                onSnack: (text) => page.showSnack(text)
            }
            ToolButton {
                objectName: "chatFilesButton"
                visible: model.chatFiles !== null
                icon.source: "qrc:/Quorvel/assets/icons/chat.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Chat & files")
                onClicked: chatFiles.openPanel()
            }
            ToolButton {
                objectName: "typeTextButton"
                visible: model.showTypeText
                icon.source: "qrc:/Quorvel/assets/icons/keyboard.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Type text on the remote device")
                onClicked: typeTextDialog.openFresh()
            }
            AnnotationToolButton {
                visible: !model.isHost && model.annotation !== null
                feature: model.annotation
            }
            ToolButton {
                objectName: "switchMonitorButton"
                visible: model.isHost
                icon.source: "qrc:/Quorvel/assets/icons/monitor.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Switch monitor")
                onClicked: page.switchMonitor()
            }
            ToolButton {
                objectName: "trustDeviceButton"
                visible: model.showTrust
                icon.source: "qrc:/Quorvel/assets/icons/shield_check.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Trust this device for View Only next time")
                onClicked: model.trustDevice()
            }
            ToolButton {
                objectName: "securityCodeButton"
                icon.source: "qrc:/Quorvel/assets/icons/shield.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Security code")
                onClicked: securityDialog.show(model.securityCodeText())
            }
            ToolButton {
                objectName: "endSessionButton"
                icon.source: "qrc:/Quorvel/assets/icons/call_end.svg"
                icon.color: "#D32F2F"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("End session")
                onClicked: model.endSession()
                Layout.rightMargin: 4
            }
        }
    }

    footer: HostModeToolbar {
        visible: model.isHost && !model.fullScreen
        theme: page.theme
        mode: model.mode
        onModeChosen: (mode) => model.changeMode(mode)
        onFullControlRequested: page.requestFullControl()
    }

    // The "remote keyboard": has the keyboard while the page is in front and after every press
    // on the picture. In Full Control every key that reaches the app stops here, so the app's
    // own shortcuts and focus moves stay out of the way; the keys themselves reach the host
    // through the session controller's capture.
    FocusScope {
        id: keyboardScope
        anchors.fill: parent
        focus: true

        Item {
            id: remoteKeyboard
            objectName: "remoteKeyboard"
            focus: true
            onActiveFocusChanged: model.setKeyboardFocus(activeFocus)
            Keys.onPressed: (event) => {
                if (model.viewerKey(event.key)) {
                    event.accepted = true
                    return
                }
                event.accepted = model.fullControl
            }
            Keys.onReleased: (event) => { event.accepted = model.fullControl }
            Keys.onShortcutOverride: (event) => { event.accepted = model.fullControl }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                objectName: "connectionBanner"
                Layout.fillWidth: true
                visible: model.connectionBannerVisible
                implicitHeight: connectionRow.implicitHeight + 20
                color: Qt.rgba(1.0, 0.596, 0.0, 0.18)  // orange
                RowLayout {
                    id: connectionRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 12
                    BusyIndicator {
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        padding: 0
                        running: parent.visible
                    }
                    Label {
                        Layout.fillWidth: true
                        text: model.connectionBannerText
                        wrapMode: Text.Wrap
                    }
                }
            }

            Rectangle {
                objectName: "desktopBanner"
                Layout.fillWidth: true
                visible: model.desktopBanner !== SessionScreenModel.NoDesktopBanner
                implicitHeight: desktopRow.implicitHeight + 20
                color: Qt.rgba(0.376, 0.490, 0.545, 0.18)  // blue-grey
                RowLayout {
                    id: desktopRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 12
                    Image {
                        source: model.desktopBanner === SessionScreenModel.ProtectedScreen ? "qrc:/Quorvel/assets/icons/lock.svg"
                                                          : "qrc:/Quorvel/assets/icons/admin.svg"
                        sourceSize: Qt.size(20, 20)
                    }
                    Label {
                        Layout.fillWidth: true
                        text: model.desktopBannerText
                        wrapMode: Text.Wrap
                    }
                }
            }

            Rectangle {
                objectName: "keyCaptureNote"
                Layout.fillWidth: true
                visible: model.keyCaptureNote !== ""
                implicitHeight: keyNoteRow.implicitHeight + 12
                color: Qt.rgba(0.376, 0.490, 0.545, 0.10)  // blue-grey, lighter: a note
                RowLayout {
                    id: keyNoteRow
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    spacing: 10
                    Image {
                        source: "qrc:/Quorvel/assets/icons/keyboard.svg"
                        sourceSize: Qt.size(18, 18)
                    }
                    Label {
                        objectName: "keyCaptureNoteText"
                        Layout.fillWidth: true
                        text: model.keyCaptureNote
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }

            RecordingBanner {
                Layout.fillWidth: true
                feature: model.voiceRecording
            }

            // The main area: the role's body with the bandwidth badge in its corner.
            Item {
                id: mainArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                Label {
                    anchors.centerIn: parent
                    visible: !model.isHost && model.compositor === null
                    text: qsTr("No active video connection.")
                }

                ColumnLayout {
                    anchors.centerIn: parent
                    visible: model.isHost && model.compositor === null
                    spacing: 16
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        running: parent.visible
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Starting screen capture…")
                    }
                }

                // Actual size scrolls with the bars only: a drag or the wheel over the picture
                // belongs to the remote device.
                Flickable {
                    id: pictureScroller
                    anchors.fill: parent
                    visible: model.compositor !== null
                    interactive: false
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    contentWidth: model.actualSize ? Math.max(width, frameView.actualWidth) : width
                    contentHeight: model.actualSize ? Math.max(height, frameView.actualHeight)
                                                    : height
                    ScrollBar.horizontal: ScrollBar {
                        objectName: "pictureScrollH"
                        policy: pictureScroller.contentWidth > pictureScroller.width
                                ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    ScrollBar.vertical: ScrollBar {
                        objectName: "pictureScrollV"
                        policy: pictureScroller.contentHeight > pictureScroller.height
                                ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }

                    RemoteFrameView {
                        id: frameView
                        width: pictureScroller.contentWidth
                        height: pictureScroller.contentHeight
                        actualSize: model.actualSize
                        compositor: model.compositor
                        cursorTracker: model.isHost ? null : model.cursorTracker
                        reportsPointer: !model.isHost
                        holdsOwnWindow: model.isHost
                        onPointerEvent: (kind, device, buttons, x, y, angleY, pixelY) => {
                            if (kind === SessionInputMapper.Down && !remoteKeyboard.activeFocus)
                                remoteKeyboard.forceActiveFocus()
                            model.input.pointer(kind, device, buttons, x, y,
                                                frameView.pictureRect.width,
                                                frameView.pictureRect.height,
                                                frameView.frameSize.width,
                                                frameView.frameSize.height, angleY, pixelY)
                        }

                        // Drawings of both sides, over the picture itself.
                        AnnotationOverlay {
                            objectName: "annotationOverlay"
                            x: frameView.pictureRect.x
                            y: frameView.pictureRect.y
                            width: frameView.pictureRect.width
                            height: frameView.pictureRect.height
                            visible: model.annotation !== null
                            service: model.annotation ? model.annotation.service : null
                            frameSize: frameView.frameSize
                        }
                        GuideCursorOverlay {
                            anchors.fill: parent
                            visible: model.isHost && model.guide
                            controller: model.isHost ? model.controller : null
                            frameSize: frameView.frameSize
                        }
                        TapIndicatorOverlay {
                            anchors.fill: parent
                            visible: model.isHost
                            controller: model.isHost ? model.controller : null
                            frameSize: frameView.frameSize
                        }
                    }
                }

                // Full screen has no app bar; with the keyboard going to the remote device, this
                // is the way back that always works.
                RoundButton {
                    objectName: "leaveFullScreenButton"
                    focusPolicy: Qt.NoFocus
                    visible: model.fullScreen
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 8
                    opacity: hovered ? 1.0 : 0.6
                    icon.source: "qrc:/Quorvel/assets/icons/fullscreen_exit.svg"
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Leave full screen (Esc)")
                    onClicked: model.fullScreen = false
                }
            }
        }
    }

    ChatFilesCorner {
        id: chatFiles
        feature: model.chatFiles
        theme: page.theme
    }

    TypeTextDialog {
        id: typeTextDialog
        onFinished: (text, withEnter) => model.typeText(text, withEnter)
        onClosed: remoteKeyboard.forceActiveFocus()
    }

    SecurityCodeDialog {
        id: securityDialog
        onClosed: remoteKeyboard.forceActiveFocus()
    }

    Dialog {
        id: monitorDialog
        title: qsTr("Switch monitor")
        modal: true
        anchors.centerIn: Overlay.overlay
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: remoteKeyboard.forceActiveFocus()

        // Made anew for each opening: the monitors are read when it is created, and index 0
        // is selected whichever monitor is being shared.
        Loader {
            active: monitorDialog.visible
            width: 420
            sourceComponent: MonitorPicker {
                width: 420
                selection: 0
                onPicked: (index) => {
                    monitorDialog.close()
                    model.switchMonitor(index)
                }
            }
        }
    }

    PinChallengeHostDialog {
        id: pinChallenge
        controller: model.isHost ? model.controller : null
        // A refusal leaves the old mode selected: the selector follows the session state.
        onFinished: (granted) => { if (granted) model.changeMode(2) }
    }

    AppSnackBar { id: snack }
}
