# Screen sharing: native library loader and capture binding, frame packets and chunks, flow
# control, bandwidth and adaptive quality, the host's capture worker, viewer and compositor, and
# an end-to-end run over two real peers on a real Xvfb.
if(TARGET quorvel_app AND TARGET quorvel_native)
  set(_sd ${CMAKE_CURRENT_LIST_DIR})

  quorvel_add_test(NAME test_screen_units
    SOURCES ${_sd}/../../qt_main.cpp
            ${_sd}/native_library_loader_test.cpp
            ${_sd}/frame_packet_chunking_test.cpp
            ${_sd}/flow_quality_test.cpp
            ${_sd}/compositor_cursor_test.cpp
    LIBS quorvel_app Qt6::Test)
  add_dependencies(test_screen_units quorvel_native)

  # Two real peers over loopback (the WebRTC tests' fixture) and a real Xvfb display.
  if(TARGET quorvel_webrtc)
    quorvel_add_test(NAME test_screen_e2e XVFB
      SOURCES ${_sd}/../../qt_main.cpp
              ${_sd}/screen_share_e2e_test.cpp
              ${_sd}/x11_screen_driver.cpp
              ${_sd}/remote_picture_item_test.cpp
              ${_sd}/screen_share_host_test.cpp
      LIBS quorvel_app webrtc_test_support Qt6::Test X11::X11 X11::Xtst PkgConfig::TURBOJPEG Xcursor
      TIMEOUT 300
      ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
    target_include_directories(test_screen_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc)
    add_dependencies(test_screen_e2e quorvel_native)
  endif()
endif()
