# Chat, file transfer and clipboard sync between two real WebRTC peers on loopback; clipboard
# cases against the real X clipboard of the test's Xvfb with xclip as the other user.
if(TARGET quorvel_app AND TARGET quorvel_webrtc)
  set(_fd ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_test(NAME test_session_features
    SOURCES ${_fd}/features_main.cpp
            ${_fd}/features_fixture.h
            ${_fd}/chat_service_test.cpp
            ${_fd}/file_transfer_service_test.cpp
            ${_fd}/clipboard_sync_service_test.cpp
            ${_fd}/side_panel_qml_test.cpp
            ${_fd}/clipboard_two_displays_test.cpp
            ${_fd}/../../support/qml_window.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test webrtc_test_support
    XVFB
    TIMEOUT 600
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  add_executable(clipboard_sync_child ${_fd}/clipboard_sync_child.cpp)
  target_link_libraries(clipboard_sync_child PRIVATE quorvel_app)
  target_include_directories(clipboard_sync_child PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(test_session_features quorvel_native clipboard_sync_child)

  # The host's clipboard sync on a headless sway through the native library's data-control
  # clipboard: copies of other programs are sent although the app has no window.
  quorvel_add_test(NAME test_clipboard_wayland
    SOURCES ${_fd}/clipboard_wayland_test.cpp
    LIBS quorvel_app webrtc_test_support quorvel_test_support
    TIMEOUT 120
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  add_dependencies(test_clipboard_wayland quorvel_native)

  quorvel_add_test(NAME test_session_feature_messages
    SOURCES ${_fd}/feature_messages_test.cpp
    LIBS quorvel_app)
endif()
