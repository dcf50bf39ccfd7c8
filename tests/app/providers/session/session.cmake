# SessionController end to end: two real controllers (host and controller, each with its own
# database) against a real quorvel-signal on 127.0.0.1, with real WebRTC peers on loopback.
if(TARGET quorvel_app)
  set(_sd ${CMAKE_CURRENT_LIST_DIR})
  # No sound server: PULSE_SERVER points at nothing, so the peers run without audio. No session
  # bus either: keep-awake requests fail quietly, as they must.
  quorvel_add_test(NAME test_session_controller
    SOURCES ${_sd}/../../qt_main.cpp
            ${_sd}/session_core_test.cpp
            ${_sd}/session_trust_test.cpp
            ${_sd}/session_resume_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/session_pair.h
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 900
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()

# The media link cut for real: the test makes a network namespace of its own in main() and
# blackholes everything but the signaling server's port (needs root, else it skips). One case
# runs with the real 6 s / 20 s restart gaps (about two minutes).
if(TARGET quorvel_app)
  quorvel_add_test(NAME test_session_link
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_link_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/session_pair.h
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 900
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()
