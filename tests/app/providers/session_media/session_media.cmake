# Host media and remote input inside two real SessionControllers against a real quorvel-signal,
# with loopback peers and the real native library on the test's own Xvfb (only the host injects
# into it; an X client window records what arrives).
if(TARGET quorvel_app AND TARGET quorvel_native AND NOT WIN32)
  set(_md ${CMAKE_CURRENT_LIST_DIR})
  # No sound server and no session bus: the peers run without audio, keep-awake fails quietly.
  quorvel_add_test(NAME test_session_media XVFB
    SOURCES ${PROJECT_SOURCE_DIR}/tests/app/qt_main.cpp
            ${_md}/session_media_test.cpp
            ${_md}/session_media_support.h
            ${PROJECT_SOURCE_DIR}/tests/support/session_pair.h
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server input_x11_observer
    TIMEOUT 600
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
  # The controllers open quorvel_native beside the test at run time.
  add_dependencies(test_session_media quorvel_native)

  # The keyframe after a real cut of the media link: the test makes a network namespace of its
  # own in main() (needs root, else it skips).
  quorvel_add_test(NAME test_session_media_link XVFB
    SOURCES ${_md}/session_media_link_test.cpp
            ${_md}/session_media_support.h
            ${PROJECT_SOURCE_DIR}/tests/support/session_pair.h
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
  add_dependencies(test_session_media_link quorvel_native)
endif()
