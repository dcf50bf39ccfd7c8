# Tests of the input injection, keyboard capture and desktop-state families.
if(TARGET quorvel_native AND NOT WIN32)
  set(QUORVEL_INPUT_TEST_LIBS quorvel_native input_x11_observer X11::X11 X11::Xtst X11::Xi X11::Xss
      Threads::Threads)

  quorvel_add_test(NAME native_input_injection_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_injection_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS})
  target_include_directories(native_input_injection_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)

  # Hosts with German, French and two-layout keyboards (setxkbmap on the test's own Xvfb).
  quorvel_add_test(NAME native_input_layouts_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_layouts_test.cpp
    LIBS ${QUORVEL_INPUT_TEST_LIBS} PkgConfig::QUORVEL_XKBCOMMON)
  target_include_directories(native_input_layouts_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)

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

# The Windows backend of these families run under Wine: the cross compiler builds the exports
# from their own sources (a DLL of just these families, so the test does not depend on the
# rest of the Windows library) and a Windows program that drives them.
find_program(QUORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(TARGET quorvel_native AND NOT WIN32 AND QUORVEL_MINGW_CXX AND QUORVEL_WINE64)
  set(smoke_dir ${CMAKE_BINARY_DIR}/windows-input-smoke)
  set(smoke_exe ${smoke_dir}/input_windows_smoke.exe)
  set(smoke_native_sources
    ${PROJECT_SOURCE_DIR}/native/input.cpp
    ${PROJECT_SOURCE_DIR}/native/hooks.cpp
    ${PROJECT_SOURCE_DIR}/native/desktop.cpp
    ${PROJECT_SOURCE_DIR}/native/windows/input_windows.cpp
    ${PROJECT_SOURCE_DIR}/native/windows/hooks_windows.cpp
    ${PROJECT_SOURCE_DIR}/native/windows/desktop_windows.cpp)
  file(GLOB smoke_headers ${PROJECT_SOURCE_DIR}/native/*.h ${PROJECT_SOURCE_DIR}/native/include/*.h)
  add_custom_command(OUTPUT ${smoke_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${smoke_dir}
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -shared -DQUORVEL_NATIVE_BUILD
            -I${PROJECT_SOURCE_DIR}/native -I${PROJECT_SOURCE_DIR}/native/include
            ${smoke_native_sources} -o ${smoke_dir}/quorvel_input_smoke.dll
            -Wl,--out-implib,${smoke_dir}/libquorvel_input_smoke.a
            -luser32 -ladvapi32 -static
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/native/include
            ${CMAKE_CURRENT_LIST_DIR}/input_windows_smoke.cpp -o ${smoke_exe}
            -L${smoke_dir} -lquorvel_input_smoke -luser32 -static
    DEPENDS ${smoke_native_sources} ${smoke_headers} ${CMAKE_CURRENT_LIST_DIR}/input_windows_smoke.cpp
            ${CMAKE_CURRENT_LIST_DIR}/windows_probe.h
    COMMENT "Cross-compiling the Windows input smoke program"
    VERBATIM)
  add_custom_target(native_input_windows_smoke ALL DEPENDS ${smoke_exe})
  add_test(NAME native_input_windows_smoke
    COMMAND ${QUORVEL_WITH_XVFB} ${CMAKE_CURRENT_LIST_DIR}/wine_smoke.sh ${smoke_exe} c)
  set_tests_properties(native_input_windows_smoke PROPERTIES TIMEOUT 180)
endif()
