# bench_encoder: delta encoder against libjpeg-turbo and memcmp, and both X11 capture
# sources on an Xvfb the benchmark starts itself.
if(TARGET quorvel_native_core AND NOT WIN32)
  add_executable(bench_encoder ${CMAKE_CURRENT_LIST_DIR}/bench_encoder.cpp)
  target_link_libraries(bench_encoder PRIVATE quorvel_native_core quorvel_native quorvel_test_support
    X11::X11 Threads::Threads)
endif()
