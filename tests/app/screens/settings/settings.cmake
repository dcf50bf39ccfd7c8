# Settings, trusted devices, activity, saved devices with presence, links and the QR decoder:
# the view models and services against real database files and a real quorvel-signal; and,
# under the test's own Xvfb, the QML pages in both languages (any QML warning fails).
if(TARGET quorvel_app)
  set(_std ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_settings_screens
    SOURCES ${_std}/../../qt_main.cpp
            ${_std}/settings_models_test.cpp
            ${_std}/presence_polling_test.cpp
            ${_std}/qr_decode_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)

  quorvel_add_test(NAME test_settings_screens_qml XVFB
    SOURCES ${_std}/../../qt_main.cpp
            ${_std}/settings_screens_qml_test.cpp
            ${_std}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()
