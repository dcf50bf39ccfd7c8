# Libraries of the clipboard family: XFixes counts selection changes; libpng converts the
# "image/png" selection contents.
if(WIN32)
  target_link_libraries(quorvel_native PRIVATE user32)
else()
  if(NOT TARGET X11::Xfixes)
    message(FATAL_ERROR "libXfixes development files are missing (scripts/install-deps)")
  endif()
  find_package(PNG REQUIRED)
  target_link_libraries(quorvel_native PRIVATE X11::X11 X11::Xfixes PNG::PNG)
endif()
