# What tests and benchmarks share (tests/support): starting programs, Xvfb displays, waiting with
# deadlines (wait_until.h, header only), quorvel-signal and redis-server fixtures, and the X
# clients that watch and type on a display. Included by the top-level build before tests/ and
# bench/, so both can link these targets.
set(_support ${CMAKE_CURRENT_LIST_DIR})

add_library(quorvel_test_support STATIC ${_support}/child_process.cpp ${_support}/xvfb.cpp
    ${_support}/sway_session.cpp ${_support}/gnome_session.cpp)
target_include_directories(quorvel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)

# The fixture that starts quorvel-signal (and redis-server). It is defined even when the server
# is not built; its tests then fail to start it.
add_library(quorvel_test_signal_server STATIC ${_support}/signal_server.cpp
    ${_support}/redis_server.cpp)
target_link_libraries(quorvel_test_signal_server PUBLIC quorvel_test_support)
target_compile_definitions(quorvel_test_signal_server PRIVATE
    QUORVEL_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(TARGET quorvel-signal)
  add_dependencies(quorvel_test_signal_server quorvel-signal)
endif()

# X clients: a window that records the input reaching it, and the display's own keyboard. Xlib
# code stays in a library of its own: its macros clash with GoogleTest and Qt.
if(NOT WIN32)
  add_library(input_x11_observer STATIC ${_support}/x11_input_observer.cpp
      ${_support}/x11_physical_keyboard.cpp)
  target_link_libraries(input_x11_observer PUBLIC quorvel_test_support X11::X11 X11::Xtst X11::Xi
      X11::Xss)
endif()

# Two network namespaces joined by a link this process forwards with loss, delay or a cut
# (Linux: TUN devices).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(quorvel_test_impaired_link STATIC ${_support}/impaired_link.cpp)
  target_include_directories(quorvel_test_impaired_link PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(quorvel_test_impaired_link PUBLIC Threads::Threads)
endif()

# The screen and pointer of a headless GNOME compositor through mutter's own D-Bus interfaces
# (answers the desktop's consent dialog, takes screenshots). Reads PipeWire with the native
# library's stream reader: not for programs that link the WebRTC library (its PipeWire
# stand-ins would take the real functions' place).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_MUTTER_HAND IMPORTED_TARGET gio-2.0 libpipewire-0.3)
  if(QUORVEL_MUTTER_HAND_FOUND)
    add_library(quorvel_test_mutter_hand STATIC ${_support}/mutter_hand.cpp
        ${PROJECT_SOURCE_DIR}/native/portal/pipewire_stream.cpp)
    target_include_directories(quorvel_test_mutter_hand PUBLIC ${PROJECT_SOURCE_DIR}/tests
        PRIVATE ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/native/include)
    target_link_libraries(quorvel_test_mutter_hand PUBLIC quorvel_test_support
        PkgConfig::QUORVEL_MUTTER_HAND Threads::Threads)
  endif()
endif()

# Plain C++: nothing here needs Qt's code generators.
foreach(_t quorvel_test_support quorvel_test_signal_server input_x11_observer
    quorvel_test_impaired_link quorvel_test_mutter_hand)
  if(TARGET ${_t})
    set_target_properties(${_t} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endif()
endforeach()
