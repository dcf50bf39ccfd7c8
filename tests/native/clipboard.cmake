# Clipboard images of quorvel_native: the X11 backend against real X clients on Xvfb, and the
# Windows backend under Wine.
if(TARGET quorvel_native AND NOT WIN32)
  quorvel_add_test(NAME native_clipboard_x11
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_x11_test.cpp
    LIBS ${CMAKE_DL_LIBS} PNG::PNG
    XVFB
    TIMEOUT 120)
  find_package(PNG REQUIRED)
  target_include_directories(native_clipboard_x11 PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
  target_compile_definitions(native_clipboard_x11 PRIVATE
    QUORVEL_NATIVE_PATH="$<TARGET_FILE:quorvel_native>")
  add_dependencies(native_clipboard_x11 quorvel_native)
endif()

find_program(QUORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(TARGET quorvel_native AND NOT WIN32 AND QUORVEL_MINGW_CXX AND QUORVEL_WINE64)
  set(clip_dir ${CMAKE_BINARY_DIR}/windows-clipboard-smoke)
  set(clip_exe ${clip_dir}/clipboard_windows_smoke.exe)
  set(clip_sources
    ${PROJECT_SOURCE_DIR}/native/clipboard.cpp
    ${PROJECT_SOURCE_DIR}/native/windows/clipboard_windows.cpp)
  add_custom_command(OUTPUT ${clip_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${clip_dir}
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -shared -DQUORVEL_NATIVE_BUILD
            -I${PROJECT_SOURCE_DIR}/native -I${PROJECT_SOURCE_DIR}/native/include
            ${clip_sources} -o ${clip_dir}/quorvel_clip_smoke.dll
            -Wl,--out-implib,${clip_dir}/libquorvel_clip_smoke.a -luser32 -static
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/native/include
            ${CMAKE_CURRENT_LIST_DIR}/clipboard_windows_smoke.cpp -o ${clip_exe}
            -L${clip_dir} -lquorvel_clip_smoke -luser32 -static
    DEPENDS ${clip_sources} ${PROJECT_SOURCE_DIR}/native/clipboard_backend.h
            ${PROJECT_SOURCE_DIR}/native/include/rs_clip.h
            ${CMAKE_CURRENT_LIST_DIR}/clipboard_windows_smoke.cpp
    COMMENT "Cross-compiling the Windows clipboard smoke program"
    VERBATIM)
  add_custom_target(native_clipboard_windows_smoke ALL DEPENDS ${clip_exe})
  add_test(NAME native_clipboard_windows_smoke
    COMMAND ${QUORVEL_WITH_XVFB} ${CMAKE_CURRENT_LIST_DIR}/wine_smoke.sh ${clip_exe})
  set_tests_properties(native_clipboard_windows_smoke PROPERTIES TIMEOUT 180)
endif()
