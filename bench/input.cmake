# bench_input: latency of remote pointer input, from the controller's SessionController sending
# a move to the motion an X client sees on the host display, through two real SessionControllers,
# a quorvel-signal on 127.0.0.1 and peers on loopback, on an Xvfb the benchmark starts itself.
if(TARGET quorvel_app AND TARGET quorvel_webrtc AND TARGET quorvel_native AND TARGET quorvel-signal
   AND NOT WIN32)
  add_executable(bench_input ${CMAKE_CURRENT_LIST_DIR}/bench_input.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc/webrtc_test_support.cpp)
  target_include_directories(bench_input PRIVATE
    ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc)
  target_link_libraries(bench_input PRIVATE quorvel_app Qt6::Network quorvel_test_signal_server
    input_x11_observer Threads::Threads)
  # The controllers open quorvel_native beside the benchmark at run time and start the server.
  add_dependencies(bench_input quorvel_native quorvel-signal)
endif()
