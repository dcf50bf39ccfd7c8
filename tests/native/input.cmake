# Tests of the input injection, keyboard capture and desktop-state families.
if(TARGET quorvel_native AND NOT WIN32)
  set(QUORVEL_INPUT_TEST_LIBS quorvel_native X11::X11 X11::Xtst X11::Xi X11::Xss Threads::Threads)

  quorvel_add_test(NAME native_input_injection_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_injection_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS})
  target_include_directories(native_input_injection_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)

  quorvel_add_test(NAME native_input_hooks_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_hooks_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS})
  target_include_directories(native_input_hooks_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)

  quorvel_add_test(NAME native_input_desktop_test XVFB TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_desktop_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS})
  target_include_directories(native_input_desktop_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)

  # Shared code and tables compiled into the test itself (no display needed).
  quorvel_add_test(NAME native_input_keymap_test TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_keymap_test.cpp ${PROJECT_SOURCE_DIR}/native/x11/keymap.cpp)
  target_include_directories(native_input_keymap_test PRIVATE ${PROJECT_SOURCE_DIR}/native)

  quorvel_add_test(NAME native_input_hooks_queue_test TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_hooks_queue_test.cpp ${PROJECT_SOURCE_DIR}/native/hooks.cpp
    LIBS Threads::Threads)
  target_include_directories(native_input_hooks_queue_test PRIVATE
    ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/native/include)
endif()
