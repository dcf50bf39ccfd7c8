# Libraries of the input, hooks and desktop families.
if(WIN32)
  target_link_libraries(quorvel_native PRIVATE user32 advapi32)
else()
  # XTest injects, XInput2 grabs the physical keyboards, the screen-saver extension tells a
  # locked screen.
  foreach(lib Xtst Xi Xss)
    if(NOT TARGET X11::${lib})
      message(FATAL_ERROR "libX${lib} development files are missing (scripts/install-deps)")
    endif()
  endforeach()
  # xkbcommon knows the keysym of every character, also the older ones many layouts still use
  # (Cyrillic_zhe rather than U0436), so typed text finds the keys of those layouts.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon)
  target_link_libraries(quorvel_native PRIVATE X11::X11 X11::Xtst X11::Xi X11::Xss
                                               PkgConfig::QUORVEL_XKBCOMMON)
endif()
