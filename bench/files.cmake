# bench_files: a file transfer between two WebRtcPeers in one process over loopback, against
# raw binary messages of the same size on the same channel, and input latency beside it.
if(TARGET quorvel_app AND TARGET quorvel_webrtc)
  add_executable(bench_files ${CMAKE_CURRENT_LIST_DIR}/bench_files.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc/webrtc_test_support.cpp)
  target_include_directories(bench_files PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc)
  target_link_libraries(bench_files PRIVATE quorvel_app quorvel_webrtc quorvel_test_support Qt6::Network)
endif()
