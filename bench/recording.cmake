# bench_recording: the native recorder's encoding cost per frame, and how long recording keeps
# the UI thread from its event loop while a changing picture is recorded.
if(TARGET quorvel_app AND TARGET quorvel_native AND NOT WIN32)
  add_executable(bench_recording ${CMAKE_CURRENT_LIST_DIR}/bench_recording.cpp)
  target_link_libraries(bench_recording PRIVATE quorvel_app quorvel_native)
endif()
