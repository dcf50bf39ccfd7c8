# bench_screenshare: ScreenShareHost and a viewer with its compositor over two loopback
# WebRtcPeers, on an Xvfb of its own at 1920 x 1080: frame rates, change-to-picture latency,
# bytes per frame and the capture thread's CPU time per frame.
if(TARGET quorvel_webrtc AND TARGET quorvel_app AND TARGET quorvel_native)
  set(_st ${PROJECT_SOURCE_DIR}/tests/app/services)
  add_executable(bench_screenshare ${CMAKE_CURRENT_LIST_DIR}/bench_screenshare.cpp
    ${_st}/webrtc/webrtc_test_support.cpp
    ${_st}/screen/x11_screen_driver.cpp)
  target_include_directories(bench_screenshare PRIVATE ${_st}/webrtc ${_st}/screen
    ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_screenshare PRIVATE quorvel_app quorvel_webrtc Qt6::Network
    quorvel_test_support X11::X11 Xcursor Qt6::Gui)
  add_dependencies(bench_screenshare quorvel_native)
  if(TARGET gnome_dialog_answerer)
    add_dependencies(bench_screenshare gnome_dialog_answerer)
  endif()
endif()
