# Two real SessionControllers whose peers sit in two network namespaces that cannot reach each
# other; both reach a third one with coturn and quorvel-signal (which hands out TURN
# credentials). Needs root and turnserver; otherwise it skips.
if(TARGET quorvel_app AND TARGET quorvel-signal)
  quorvel_add_test(NAME test_session_turn
    SOURCES ${PROJECT_SOURCE_DIR}/tests/app/qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/session_turn_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()
