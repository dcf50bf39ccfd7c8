# bench_input: latency of remote pointer input, from the controller's transport sending a move
# to the motion an X client sees on the host display, over two peers on loopback and an Xvfb
# the benchmark starts itself.
if(TARGET quorvel_app AND TARGET quorvel_webrtc AND TARGET quorvel_native AND NOT WIN32)
  add_executable(bench_input ${CMAKE_CURRENT_LIST_DIR}/bench_input.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc/webrtc_test_support.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/services/input/x11_input_observer.cpp)
  target_include_directories(bench_input PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc
    ${PROJECT_SOURCE_DIR}/tests/app/services/input
    ${PROJECT_SOURCE_DIR}/tests/native)
  target_link_libraries(bench_input PRIVATE quorvel_app Qt6::Network
    X11::X11 X11::Xtst X11::Xi X11::Xss Threads::Threads)
  # The injection binding opens quorvel_native beside the benchmark at run time.
  add_dependencies(bench_input quorvel_native)
endif()
