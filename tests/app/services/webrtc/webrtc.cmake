# WebRtcPeer: two real peers over loopback (in one process, or one of them in a child process
# that the link-cut test kills), and the audio path through a PulseAudio daemon of the test's own.
if(TARGET quorvel_webrtc)
  set(_wd ${CMAKE_CURRENT_LIST_DIR})

  add_executable(webrtc_peer_child ${_wd}/webrtc_peer_child.cpp)
  target_link_libraries(webrtc_peer_child PRIVATE quorvel_webrtc)
  target_include_directories(webrtc_peer_child PRIVATE ${PROJECT_SOURCE_DIR}/tests)

  add_library(webrtc_test_support STATIC ${_wd}/webrtc_test_support.cpp ${_wd}/pulse_daemon.cpp)
  target_link_libraries(webrtc_test_support PUBLIC quorvel_webrtc quorvel_test_support GTest::gtest
                                                   Qt6::Network PkgConfig::LIBPULSE)

  # No sound server here: PULSE_SERVER points at nothing, so the peers run without audio.
  quorvel_add_test(NAME test_webrtc_peer
    SOURCES ${_wd}/webrtc_test_main.cpp ${_wd}/webrtc_peer_test.cpp ${_wd}/webrtc_link_cut_test.cpp
    LIBS webrtc_test_support
    TIMEOUT 900
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  add_dependencies(test_webrtc_peer webrtc_peer_child)

  quorvel_add_test(NAME test_webrtc_audio
    SOURCES ${_wd}/webrtc_test_main.cpp ${_wd}/webrtc_audio_test.cpp
    LIBS webrtc_test_support
    TIMEOUT 300)
endif()
