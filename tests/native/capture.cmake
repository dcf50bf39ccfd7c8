# Tests of the capture, encode, cursor and net families of quorvel_native.
if(NOT TARGET quorvel_native_core)
  return()
endif()

# The delta encoder and packet writer, called directly.
quorvel_add_test(NAME capture_delta_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_delta_test.cpp
  LIBS quorvel_native_core)

# The capture exports against a real Xvfb.
pkg_check_modules(QUORVEL_CAPTURE_TEST_X11 REQUIRED IMPORTED_TARGET x11 xcursor)
quorvel_add_test(NAME capture_x11_test XVFB TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_x11_test.cpp
  LIBS quorvel_native PkgConfig::QUORVEL_CAPTURE_TEST_X11 PkgConfig::TURBOJPEG Threads::Threads)

quorvel_add_test(NAME capture_cursor_test XVFB TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_cursor_test.cpp
  LIBS quorvel_native PkgConfig::QUORVEL_CAPTURE_TEST_X11)

quorvel_add_test(NAME capture_net_test TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_net_test.cpp
  LIBS quorvel_native)
