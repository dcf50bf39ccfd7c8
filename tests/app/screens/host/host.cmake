# The host screen: its view models against real session controllers and a real quorvel-signal
# (loopback peers), and the QML pages in the root window under Xvfb.
if(TARGET quorvel_app)
  set(_hd ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_host_screen
    SOURCES ${_hd}/../../qt_main.cpp
            ${_hd}/host_screen_flow_test.cpp
            ${_hd}/host_parts_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 600
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)

  quorvel_add_test(NAME test_host_screen_qml XVFB
    SOURCES ${_hd}/../../qt_main.cpp
            ${_hd}/host_screen_qml_test.cpp
            ${_hd}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()
