# The Wayland backends of quorvel_native against a real headless sway (wlroots): capture through
# screen copy, pointer and keys through the virtual devices, all through the C exports. Skipped
# with a message where sway cannot start.
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_wayland_wlroots_test TIMEOUT 180
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_wlroots_test.cpp
    LIBS quorvel_native quorvel_test_support Threads::Threads)
  target_include_directories(native_wayland_wlroots_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()

# A Wayland session whose compositor cannot be reached: the exports fail plainly and never fall
# back to the X display that is also there (it would be XWayland's, showing nothing useful).
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_wayland_unavailable_test XVFB TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_unavailable_test.cpp
    LIBS quorvel_native)
  target_include_directories(native_wayland_unavailable_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()

# The annotation overlay through layer-shell surfaces on a headless sway: on the screen (grim),
# click-through (wev), left out of the library's capture, gone after a clear or a fade.
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_wayland_overlay_test TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_wlroots_overlay_test.cpp
    LIBS quorvel_native quorvel_test_support Threads::Threads)
  target_include_directories(native_wayland_overlay_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()

# The clipboard exports through the data-control protocol on a headless sway, against wl-copy and
# wl-paste: text and images both ways, without a window or the focus.
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_wayland_clipboard_test TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_wlroots_clipboard_test.cpp
    LIBS quorvel_native quorvel_test_support Threads::Threads)
  target_include_directories(native_wayland_clipboard_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()

# The seat's own keymap on a headless sway: injected keys follow the layout the compositor gives
# the user's keyboard. The test plays that keyboard through the virtual-keyboard protocol itself.
if(TARGET quorvel_native AND NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_TEST_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  pkg_get_variable(_kt_scanner wayland-scanner wayland_scanner)
  set(_kt_out ${CMAKE_CURRENT_BINARY_DIR}/keymap-test-protocols)
  set(_kt_xml ${PROJECT_SOURCE_DIR}/native/wayland/protocols/virtual-keyboard-unstable-v1.xml)
  file(MAKE_DIRECTORY ${_kt_out})
  add_custom_command(
    OUTPUT ${_kt_out}/virtual-keyboard-unstable-v1-client.h ${_kt_out}/virtual-keyboard-unstable-v1.c
    COMMAND ${_kt_scanner} client-header ${_kt_xml} ${_kt_out}/virtual-keyboard-unstable-v1-client.h
    COMMAND ${_kt_scanner} private-code ${_kt_xml} ${_kt_out}/virtual-keyboard-unstable-v1.c
    DEPENDS ${_kt_xml}
    VERBATIM)
  quorvel_add_test(NAME native_wayland_keymap_test TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_wlroots_keymap_test.cpp
            ${_kt_out}/virtual-keyboard-unstable-v1-client.h ${_kt_out}/virtual-keyboard-unstable-v1.c
    LIBS quorvel_native quorvel_test_support Threads::Threads PkgConfig::QUORVEL_TEST_WAYLAND_CLIENT
         PkgConfig::QUORVEL_XKBCOMMON)
  target_include_directories(native_wayland_keymap_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include
                             ${_kt_out})
endif()

# The clipboard's text conversions, compiled into the test (no compositor).
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_clipboard_text_test TIMEOUT 30
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_text_test.cpp
            ${PROJECT_SOURCE_DIR}/native/linux/clipboard_text.cpp)
  target_include_directories(native_clipboard_text_test PRIVATE ${PROJECT_SOURCE_DIR}/native)
endif()
