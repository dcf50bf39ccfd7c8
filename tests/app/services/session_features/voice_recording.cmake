# Voice call, recording permission and session recording: two real peers over loopback, a
# PulseAudio daemon of the test's own for the voice, quorvel_native's recorder read back with
# ffprobe.
if(TARGET quorvel_app AND TARGET quorvel_native AND TARGET quorvel_webrtc)
  set(_vr ${CMAKE_CURRENT_LIST_DIR})
  set(_vr_includes ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc ${_vr})

  quorvel_add_test(NAME test_session_recording
    SOURCES ${_vr}/../../qt_main.cpp ${_vr}/recording_test.cpp
    LIBS quorvel_app webrtc_test_support
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  target_include_directories(test_session_recording PRIVATE ${_vr_includes})
  add_dependencies(test_session_recording quorvel_native)

  quorvel_add_test(NAME test_session_voice
    SOURCES ${_vr}/../../qt_main.cpp ${_vr}/voice_call_test.cpp
    LIBS quorvel_app webrtc_test_support
    TIMEOUT 300)
  target_include_directories(test_session_voice PRIVATE ${_vr_includes})
  set_tests_properties(test_session_voice PROPERTIES
    ENVIRONMENT "QUORVEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;GTEST_FILTER=VoiceCall.*")
  add_test(NAME test_session_voice_no_sound_server COMMAND test_session_voice
           --gtest_filter=VoiceWithoutSoundServer.*)
  set_tests_properties(test_session_voice_no_sound_server PROPERTIES TIMEOUT 120
    ENVIRONMENT "QUORVEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse")
endif()

# The buttons, the request dialog and the banner in real windows under the test's own Xvfb.
if(TARGET quorvel_app AND TARGET quorvel_native AND TARGET quorvel_webrtc)
  quorvel_add_test(NAME test_session_recording_ui XVFB
    SOURCES ${_vr}/../../qt_main.cpp ${_vr}/recording_ui_test.cpp
            ${_vr}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin webrtc_test_support Qt6::Test
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  target_include_directories(test_session_recording_ui PRIVATE ${_vr_includes}
                             ${PROJECT_SOURCE_DIR}/tests/app)
  add_dependencies(test_session_recording_ui quorvel_native)
endif()
