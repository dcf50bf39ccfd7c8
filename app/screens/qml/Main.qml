import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel

// The root window. Theme and language come from the settings and switch live; the screen
// stack stays where it is when they do.
ApplicationWindow {
    id: window

    required property AppContainer app
    required property AppTheme theme
    required property LanguageController language

    title: "Quorvel"
    x: 10
    y: 10
    width: 1280
    height: 720
    minimumWidth: 480
    minimumHeight: 400
    // Shown by the app root once the first screen is complete.
    visible: false

    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.surface
    Material.foreground: theme.onSurface

    color: theme.surface
    Behavior on color {
        ColorAnimation { duration: 200 }
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomeScreen {
            app: window.app
            theme: window.theme
        }
    }
}
