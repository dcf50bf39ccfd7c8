# Libraries of the overlay family.
if(WIN32)
  target_link_libraries(quorvel_native PRIVATE gdiplus gdi32 user32)
else()
  if(NOT TARGET X11::Xext)
    message(FATAL_ERROR "libXext development files are missing (scripts/install-deps)")
  endif()
  target_link_libraries(quorvel_native PRIVATE X11::X11 X11::Xext)
endif()
