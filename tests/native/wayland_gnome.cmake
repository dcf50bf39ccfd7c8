# The portal backend of quorvel_native on a real headless GNOME compositor (mutter) with its
# own D-Bus session, PipeWire, WirePlumber and the GNOME desktop portal: the consent dialog is
# answered on screen, then capture and input go through the portal. Skipped with a message
# where mutter cannot start.
if(TARGET quorvel_native AND TARGET quorvel_test_mutter_hand)
  quorvel_add_test(NAME native_wayland_gnome_test TIMEOUT 240
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_gnome_test.cpp
    LIBS quorvel_native quorvel_test_mutter_hand)
  target_include_directories(native_wayland_gnome_test PRIVATE ${PROJECT_SOURCE_DIR}/native/include
                             ${PROJECT_SOURCE_DIR}/native)
endif()

# The same dialog answerer as a program, for processes that cannot read PipeWire themselves
# (bench_screenshare links the WebRTC library, whose PipeWire stand-ins would shadow it).
if(TARGET quorvel_test_mutter_hand)
  add_executable(gnome_dialog_answerer ${CMAKE_CURRENT_LIST_DIR}/gnome_dialog_answerer.cpp)
  target_link_libraries(gnome_dialog_answerer PRIVATE quorvel_test_mutter_hand)
  set_target_properties(gnome_dialog_answerer PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endif()
