# bench_e2e_picture: the remote picture through the two real apps. Two Xvfb displays, a
# quorvel-signal, a host and a controller quorvel; an X client on the host's display flips a
# square and scrolls text with its frame number as a barcode, and a watcher reads the
# controller's display (XShm) to see when each change appears. Runs as root (it makes its own
# network namespace, as the end-to-end test does).
if(QUORVEL_TEST_HOOKS AND TARGET quorvel AND TARGET quorvel-signal AND TARGET quorvel_native
   AND TARGET quorvel_test_signal_server AND TARGET X11::Xext)
  add_executable(bench_e2e_picture ${CMAKE_CURRENT_LIST_DIR}/bench_e2e_picture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e2e_picture_x11.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/harness.cpp ${PROJECT_SOURCE_DIR}/tests/e2e/private_network.cpp)
  target_include_directories(bench_e2e_picture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_e2e_picture PRIVATE quorvel_test_signal_server X11::X11 X11::Xext)
  target_compile_definitions(bench_e2e_picture PRIVATE
    QUORVEL_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVEL_APP_BINARY="$<TARGET_FILE:quorvel>")
  add_dependencies(bench_e2e_picture quorvel quorvel-signal quorvel_native)
endif()
