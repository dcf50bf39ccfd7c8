# Finding and waking devices on the local network: the announcement's checks, and the real
# avahi daemons and Wake-on-LAN packets in two network namespaces the tests make (root only;
# without root those cases skip and say why).
if(TARGET quorvel_app)
  set(_ld ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_lan
    SOURCES ${_ld}/lan_main.cpp
            ${_ld}/lan_network.cpp
            ${_ld}/lan_records_test.cpp
            ${_ld}/lan_discovery_test.cpp
            ${_ld}/wake_on_lan_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)

  quorvel_add_test(NAME test_lan_qml XVFB
    SOURCES ${_ld}/lan_main.cpp
            ${_ld}/lan_network.cpp
            ${_ld}/lan_sheet_qml_test.cpp
            ${_ld}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test quorvel_test_signal_server
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvel-no-bus)
endif()

if(TARGET quorvel_app)
  # The near side's host for the tests above: a second app process (see the file).
  add_executable(lan_host_helper ${CMAKE_CURRENT_LIST_DIR}/lan_host_helper.cpp)
  target_link_libraries(lan_host_helper PRIVATE quorvel_app)
  add_dependencies(test_lan lan_host_helper)
  add_dependencies(test_lan_qml lan_host_helper)
  # The host helper reads its MAC through the native library, loaded at run time.
  if(TARGET quorvel_native)
    add_dependencies(lan_host_helper quorvel_native)
  endif()
endif()
