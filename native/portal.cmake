# The desktop portal backend of quorvel_native (Wayland desktops without the wlroots protocols):
# D-Bus through GIO (GLib is loaded by the app's Qt anyway) and the screen-cast stream through
# PipeWire.
if(WIN32)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVEL_PORTAL REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 libpipewire-0.3)
target_link_libraries(quorvel_native PRIVATE PkgConfig::QUORVEL_PORTAL)
