# Tests of the screen overlay family.
if(TARGET quorvel_native AND NOT WIN32)
  # The shared stroke state, the software painter and the capture's coverage mask, compiled into
  # the test itself (no display).
  quorvel_add_test(NAME native_overlay_state_test TIMEOUT 60
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_state_test.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_state.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_raster.cpp
            ${PROJECT_SOURCE_DIR}/native/overlay_coverage.cpp)
  target_include_directories(native_overlay_state_test PRIVATE ${PROJECT_SOURCE_DIR}/native)

  # The overlay window on a real X server: pixels on the screen, click-through, kept on top,
  # left out of the library's own capture, gone after the fade.
  quorvel_add_test(NAME native_overlay_x11_test XVFB TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_x11_test.cpp
    LIBS quorvel_native X11::X11 X11::Xext X11::Xtst Threads::Threads)
  target_include_directories(native_overlay_x11_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include)
endif()

# The Windows backend under Wine: the cross compiler builds the overlay exports from their own
# sources into a DLL of their own and a Windows program that drives them.
find_program(QUORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(TARGET quorvel_native AND NOT WIN32 AND QUORVEL_MINGW_CXX AND QUORVEL_WINE64)
  set(ov_dir ${CMAKE_BINARY_DIR}/windows-overlay-smoke)
  set(ov_exe ${ov_dir}/overlay_windows_smoke.exe)
  set(ov_sources
    ${PROJECT_SOURCE_DIR}/native/overlay.cpp
    ${PROJECT_SOURCE_DIR}/native/overlay_state.cpp
    ${PROJECT_SOURCE_DIR}/native/windows/overlay_windows.cpp)
  file(GLOB ov_headers ${PROJECT_SOURCE_DIR}/native/*.h ${PROJECT_SOURCE_DIR}/native/include/*.h)
  add_custom_command(OUTPUT ${ov_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ov_dir}
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -shared -DQUORVEL_NATIVE_BUILD
            -I${PROJECT_SOURCE_DIR}/native -I${PROJECT_SOURCE_DIR}/native/include
            ${ov_sources} -o ${ov_dir}/quorvel_overlay_smoke.dll
            -Wl,--out-implib,${ov_dir}/libquorvel_overlay_smoke.a
            -lgdiplus -lgdi32 -luser32 -static
    COMMAND ${QUORVEL_MINGW_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/native/include
            ${CMAKE_CURRENT_LIST_DIR}/overlay_windows_smoke.cpp -o ${ov_exe}
            -L${ov_dir} -lquorvel_overlay_smoke -lgdi32 -luser32 -static
    DEPENDS ${ov_sources} ${ov_headers} ${CMAKE_CURRENT_LIST_DIR}/overlay_windows_smoke.cpp
            ${CMAKE_CURRENT_LIST_DIR}/windows_probe.h
    COMMENT "Cross-compiling the Windows overlay smoke program"
    VERBATIM)
  add_custom_target(native_overlay_windows_smoke ALL DEPENDS ${ov_exe})
  add_test(NAME native_overlay_windows_smoke
    COMMAND ${QUORVEL_WITH_XVFB} ${CMAKE_CURRENT_LIST_DIR}/wine_smoke.sh ${ov_exe})
  set_tests_properties(native_overlay_windows_smoke PROPERTIES TIMEOUT 180)
endif()
