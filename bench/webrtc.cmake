# bench_webrtc: two WebRtcPeers in one process over loopback: time to open all channels,
# reliable throughput on "video" with the audio transceiver present, one-way latency on "fast",
# and where the CPU time goes (per WebRTC thread).
if(TARGET quorvel_webrtc)
  add_executable(bench_webrtc ${CMAKE_CURRENT_LIST_DIR}/bench_webrtc.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc/webrtc_test_support.cpp)
  target_include_directories(bench_webrtc PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc)
  target_link_libraries(bench_webrtc PRIVATE quorvel_webrtc quorvel_test_support Qt6::Network)
endif()
