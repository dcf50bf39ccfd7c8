# Remote help from end to end: two quorvel processes on two Xvfb displays and a real
# quorvel-signal, driven by real X input. Needs the app built with its inspection hook
# (QUORVEL_TEST_HOOKS) and runs as root (it makes its own network namespace).
if(QUORVEL_TEST_HOOKS AND TARGET quorvel AND TARGET quorvel-signal AND TARGET quorvel_native
   AND TARGET input_x11_observer)
  set(_e2e ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_e2e_remote_help
    SOURCES ${_e2e}/e2e_main.cpp ${_e2e}/harness.cpp ${_e2e}/private_network.cpp
            ${_e2e}/remote_help_test.cpp
    LIBS quorvel_test_signal_server input_x11_observer OpenSSL::Crypto
    TIMEOUT 600)
  target_compile_definitions(test_e2e_remote_help PRIVATE
    QUORVEL_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The programs it starts.
  add_dependencies(test_e2e_remote_help quorvel quorvel-signal quorvel_native)
endif()

# The same through apps on Qt's wayland platform, each on a headless sway of its own, driven by
# the compositors' virtual pointer and keyboard. Skipped where sway cannot start.
if(QUORVEL_TEST_HOOKS AND TARGET quorvel AND TARGET quorvel-signal AND TARGET quorvel_native)
  add_executable(wayland_input_driver ${CMAKE_CURRENT_LIST_DIR}/wayland_input_driver.cpp)
  target_link_libraries(wayland_input_driver PRIVATE quorvel_native)
  quorvel_add_test(NAME test_e2e_wayland
    SOURCES ${_e2e}/e2e_main.cpp ${_e2e}/harness.cpp ${_e2e}/private_network.cpp
            ${_e2e}/wayland_session_test.cpp ${_e2e}/wayland_desk.h
    LIBS quorvel_test_signal_server quorvel_test_support
    TIMEOUT 400)
  target_compile_definitions(test_e2e_wayland PRIVATE
    QUORVEL_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(test_e2e_wayland quorvel quorvel-signal quorvel_native wayland_input_driver)
endif()

# The host app on a headless GNOME desktop (mutter with its own D-Bus session, PipeWire,
# WirePlumber and desktop portal), the controller app on a headless sway: the desktop's own
# consent dialog is answered through mutter's D-Bus interfaces. Skipped where either compositor
# cannot start.
if(QUORVEL_TEST_HOOKS AND TARGET quorvel AND TARGET quorvel-signal AND TARGET quorvel_native
   AND TARGET quorvel_test_mutter_hand AND TARGET wayland_input_driver)
  set(_e2e ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_e2e_gnome
    SOURCES ${_e2e}/e2e_main.cpp ${_e2e}/harness.cpp ${_e2e}/private_network.cpp
            ${_e2e}/gnome_session_test.cpp
    LIBS quorvel_test_signal_server quorvel_test_mutter_hand
    TIMEOUT 400)
  target_compile_definitions(test_e2e_gnome PRIVATE
    QUORVEL_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(test_e2e_gnome quorvel quorvel-signal quorvel_native wayland_input_driver)
endif()
