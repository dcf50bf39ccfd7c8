# The portal backend of quorvel_native on a real headless GNOME compositor (mutter) with its
# own D-Bus session, PipeWire, WirePlumber and the GNOME desktop portal: the consent dialog is
# answered on screen, then capture and input go through the portal. Skipped with a message
# where mutter cannot start.
if(TARGET quorvel_native AND NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_GNOME_TEST REQUIRED IMPORTED_TARGET gio-2.0 libpipewire-0.3)
  quorvel_add_test(NAME native_wayland_gnome_test TIMEOUT 240
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_gnome_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/wayland_gnome_session.cpp
            ${CMAKE_CURRENT_LIST_DIR}/wayland_gnome_hand.cpp
            ${PROJECT_SOURCE_DIR}/native/portal/pipewire_stream.cpp
    LIBS quorvel_native quorvel_test_support PkgConfig::QUORVEL_GNOME_TEST Threads::Threads)
  target_include_directories(native_wayland_gnome_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include
                             ${PROJECT_SOURCE_DIR}/native)
endif()

# The same dialog answerer as a program, for processes that cannot read PipeWire themselves
# (bench_screenshare links the WebRTC library, whose PipeWire stand-ins would shadow it).
if(TARGET quorvel_native AND NOT WIN32)
  add_executable(gnome_dialog_answerer ${CMAKE_CURRENT_LIST_DIR}/gnome_dialog_answerer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wayland_gnome_hand.cpp
    ${PROJECT_SOURCE_DIR}/native/portal/pipewire_stream.cpp)
  target_include_directories(gnome_dialog_answerer PRIVATE ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/native ${PROJECT_SOURCE_DIR}/native/include)
  target_link_libraries(gnome_dialog_answerer PRIVATE PkgConfig::QUORVEL_GNOME_TEST Threads::Threads)
  set_target_properties(gnome_dialog_answerer PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endif()
