# The Wayland backends of quorvel_native: client code for the compositor protocols they speak,
# generated at build time from the XML files in native/wayland/protocols (the wlroots protocols
# are not shipped by a binary Debian package, so they live in the tree).
if(WIN32)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVEL_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(QUORVEL_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT QUORVEL_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner is missing (scripts/install-deps)")
endif()

# The layer-shell protocol names xdg-shell's popup, whose XML the wayland-protocols package has.
pkg_get_variable(QUORVEL_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT QUORVEL_WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols is missing (scripts/install-deps)")
endif()

set(_quorvel_wl_out ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${_quorvel_wl_out})
set(_quorvel_wl_sources)
foreach(proto wlr-screencopy-unstable-v1 wlr-virtual-pointer-unstable-v1
              virtual-keyboard-unstable-v1 wlr-layer-shell-unstable-v1
              wlr-data-control-unstable-v1 xdg-shell)
  set(_xml ${CMAKE_CURRENT_SOURCE_DIR}/wayland/protocols/${proto}.xml)
  if(proto STREQUAL "xdg-shell")
    set(_xml ${QUORVEL_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)
  endif()
  add_custom_command(
    OUTPUT ${_quorvel_wl_out}/${proto}-client.h ${_quorvel_wl_out}/${proto}.c
    COMMAND ${QUORVEL_WAYLAND_SCANNER} client-header ${_xml} ${_quorvel_wl_out}/${proto}-client.h
    COMMAND ${QUORVEL_WAYLAND_SCANNER} private-code ${_xml} ${_quorvel_wl_out}/${proto}.c
    DEPENDS ${_xml}
    COMMENT "Generating Wayland protocol code for ${proto}"
    VERBATIM)
  list(APPEND _quorvel_wl_sources ${_quorvel_wl_out}/${proto}-client.h ${_quorvel_wl_out}/${proto}.c)
endforeach()

target_sources(quorvel_native PRIVATE ${_quorvel_wl_sources})
target_include_directories(quorvel_native PRIVATE ${_quorvel_wl_out})
target_link_libraries(quorvel_native PRIVATE PkgConfig::QUORVEL_WAYLAND_CLIENT)
