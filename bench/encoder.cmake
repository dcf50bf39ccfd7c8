# bench_encoder: delta encoder against libjpeg-turbo and memcmp, and both X11 capture
# sources on an Xvfb the benchmark starts itself.
if(TARGET quorvel_native_core AND NOT WIN32)
  add_executable(bench_encoder ${CMAKE_CURRENT_LIST_DIR}/bench_encoder.cpp)
  target_include_directories(bench_encoder PRIVATE ${PROJECT_SOURCE_DIR}/tests/native)
  target_link_libraries(bench_encoder PRIVATE quorvel_native_core quorvel_native X11::X11 Threads::Threads)
endif()
