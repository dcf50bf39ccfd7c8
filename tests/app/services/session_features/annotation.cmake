# Annotations: the event format and the strokes a view keeps (no display); two real WebRTC peers
# on loopback drawing through the pointer path, with the host's native overlay on the test's
# Xvfb read back pixel by pixel; the drawing item rendered in a window.
if(TARGET quorvel_app)
  set(_ad ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_annotation_models
    SOURCES ${_ad}/annotation_models_test.cpp
    LIBS quorvel_app)

  if(TARGET quorvel_webrtc AND TARGET quorvel_native)
    quorvel_add_test(NAME test_annotation_session
      SOURCES ${PROJECT_SOURCE_DIR}/tests/app/qt_main.cpp
              ${_ad}/annotation_session_test.cpp ${_ad}/annotation_root_pixels.cpp
      LIBS quorvel_app quorvel_appplugin Qt6::Test webrtc_test_support X11::X11
      XVFB
      TIMEOUT 300
      ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
    add_dependencies(test_annotation_session quorvel_native)
  endif()
endif()
