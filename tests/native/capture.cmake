# Tests of the capture, encode, cursor and net families of quorvel_native.
if(NOT TARGET quorvel_native_core)
  return()
endif()

# The delta encoder and packet writer, called directly.
quorvel_add_test(NAME capture_delta_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_delta_test.cpp
  LIBS quorvel_native_core)

# The capture exports against a real Xvfb.
pkg_check_modules(QUORVEL_CAPTURE_TEST_X11 REQUIRED IMPORTED_TARGET x11 xcursor xtst)
quorvel_add_test(NAME capture_x11_test XVFB TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_x11_test.cpp
  LIBS quorvel_native quorvel_test_support PkgConfig::QUORVEL_CAPTURE_TEST_X11 PkgConfig::TURBOJPEG
       Threads::Threads)

quorvel_add_test(NAME capture_cursor_test XVFB TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_cursor_test.cpp
  LIBS quorvel_native PkgConfig::QUORVEL_CAPTURE_TEST_X11)

quorvel_add_test(NAME capture_net_test TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_net_test.cpp
  LIBS quorvel_native)

# Keeps the Windows backend of quorvel_native compiling: the MinGW-w64 cross build of the
# whole library (every family's Windows files) into a build folder of its own.
find_program(QUORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(QUORVEL_MINGW_CXX)
  add_test(NAME native_windows_cross_build
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows-native ${CMAKE_BINARY_DIR}/windows-cross)
  set_tests_properties(native_windows_cross_build PROPERTIES TIMEOUT 1200 LABELS "windows-cross")
endif()

# The cross-built library under Wine on an Xvfb: GDI capture of a window of known colour,
# whole-frame JPEG and delta packets through WIC, the cursor shape of the system arrow, MAC. DXGI desktop
# duplication is not provided by Wine and is only compiled.
find_program(QUORVEL_WINE wine)
if(QUORVEL_MINGW_CXX AND QUORVEL_WINE)
  add_test(NAME capture_wine_test
    COMMAND ${QUORVEL_WITH_XVFB} ${CMAKE_CURRENT_LIST_DIR}/wine_probe.sh ${CMAKE_BINARY_DIR}/windows-cross
            capture_wine_probe -lgdi32 -luser32)
  set_tests_properties(capture_wine_test PROPERTIES TIMEOUT 1200 LABELS "windows-cross")
  # Both tests build into the same folder.
  set_tests_properties(capture_wine_test native_windows_cross_build PROPERTIES RESOURCE_LOCK quorvel-windows-cross)
endif()
