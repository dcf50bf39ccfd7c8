# The app on a Wayland session: its windows' keyboard capture speaks the compositor's
# keyboard-shortcuts-inhibit protocol on Qt's own connection (generated here from the
# wayland-protocols package) and maps keys with the native library's key tables.
if(WIN32)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVEL_APP_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(_quorvel_app_wl_scanner wayland-scanner wayland_scanner)
pkg_get_variable(_quorvel_app_wl_protocols wayland-protocols pkgdatadir)
if(NOT _quorvel_app_wl_scanner OR NOT _quorvel_app_wl_protocols)
  message(FATAL_ERROR "wayland-scanner or wayland-protocols is missing (scripts/install-deps)")
endif()

set(_quorvel_app_wl_out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${_quorvel_app_wl_out})
set(_proto keyboard-shortcuts-inhibit-unstable-v1)
set(_xml ${_quorvel_app_wl_protocols}/unstable/keyboard-shortcuts-inhibit/${_proto}.xml)
add_custom_command(
  OUTPUT ${_quorvel_app_wl_out}/${_proto}-client.h ${_quorvel_app_wl_out}/${_proto}.c
  COMMAND ${_quorvel_app_wl_scanner} client-header ${_xml} ${_quorvel_app_wl_out}/${_proto}-client.h
  COMMAND ${_quorvel_app_wl_scanner} private-code ${_xml} ${_quorvel_app_wl_out}/${_proto}.c
  DEPENDS ${_xml}
  COMMENT "Generating Wayland protocol code for ${_proto}"
  VERBATIM)

# The key tables (pure data, no X connection) that the native library's X11 capture uses too.
add_library(quorvel_app_keymap STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/../native/x11/keymap.cpp
  ${_quorvel_app_wl_out}/${_proto}-client.h ${_quorvel_app_wl_out}/${_proto}.c)
target_include_directories(quorvel_app_keymap PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/../native
                                                     ${_quorvel_app_wl_out})
target_link_libraries(quorvel_app_keymap PUBLIC PkgConfig::QUORVEL_APP_WAYLAND)
set_target_properties(quorvel_app_keymap PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(quorvel_app PRIVATE quorvel_app_keymap Qt6::GuiPrivate)
