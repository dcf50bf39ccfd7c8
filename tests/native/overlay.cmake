# Tests of the screen overlay family.
if(TARGET quorvel_native AND NOT WIN32)
  # The shared stroke state, the software painter and the capture's coverage mask, compiled into
  # the test itself (no display).
  quorvel_add_test(NAME native_overlay_state_test TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_state_test.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_state.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_raster.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_coverage.cpp)
  target_include_directories(native_overlay_state_test PRIVATE ${PROJECT_SOURCE_DIR}/native)

  # The overlay window on a real X server: pixels on the screen, click-through, kept on top,
  # left out of the library's own capture, gone after the fade.
  quorvel_add_test(NAME native_overlay_x11_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_x11_test.cpp
    LIBS quorvel_native X11::X11 X11::Xext X11::Xtst Threads::Threads)
  target_include_directories(native_overlay_x11_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()
