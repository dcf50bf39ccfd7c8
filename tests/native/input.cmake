# Tests of the input injection, keyboard capture and desktop-state families.
if(TARGET quorvel_native AND NOT WIN32)
  set(QUORVEL_INPUT_TEST_LIBS quorvel_native X11::X11 X11::Xtst X11::Xi X11::Xss Threads::Threads)

  quorvel_add_test(NAME native_input_injection_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_injection_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS})
  target_include_directories(native_input_injection_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()
