# The controller and session screens: input mapping, view models and texts (no display); under
# the test's own Xvfb the QML of both screens loaded and drawn, and both session pages over a
# real session that captures that Xvfb.
if(TARGET quorvel_app)
  quorvel_add_test(NAME test_session_screens
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/session_input_mapper_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/screen_models_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()

if(TARGET quorvel_app)
  quorvel_add_test(NAME test_session_screens_qml XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../../qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/session_screens_qml_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/session_screens_live_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()

# The host side of the real sessions (and the monitor list) load the native library at run time.
if(TARGET quorvel_app AND TARGET quorvel_native)
  add_dependencies(test_session_screens quorvel_native)
  add_dependencies(test_session_screens_qml quorvel_native)
endif()
