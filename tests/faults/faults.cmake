# Sessions under faults: a lossy, slow or cut link (two network namespaces joined by a link the
# test forwards itself), a signaling server that dies, a display that changes size, a flooding
# controller and a peer that sends garbage. Real controllers, server, peers and native library
# on the test's own Xvfb. Needs root for the namespaces; without it those cases skip.
if(TARGET quorvel_app AND TARGET quorvel_native AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  quorvel_add_test(NAME test_fault_scenarios XVFB
    SOURCES ${PROJECT_SOURCE_DIR}/tests/app/qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_fault_scenarios.cpp
            ${CMAKE_CURRENT_LIST_DIR}/fault_session.h
            ${PROJECT_SOURCE_DIR}/tests/support/session_pair.h
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server input_x11_observer
         quorvel_test_impaired_link
    TIMEOUT 600
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
  add_dependencies(test_fault_scenarios quorvel_native)
endif()
