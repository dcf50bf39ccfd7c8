# Remote input: events and their transport between two real peers over loopback, and the
# native input bindings driving a real Xvfb (injection seen by an X client, the desktop state,
# the local keyboard capture).
if(TARGET quorvel_app AND TARGET quorvel_webrtc)
  set(_id ${CMAKE_CURRENT_LIST_DIR})
  set(_wd ${PROJECT_SOURCE_DIR}/tests/app/services/webrtc)

  # No sound server: the peers run without audio.
  quorvel_add_test(NAME test_input_transport
    SOURCES ${_wd}/webrtc_test_main.cpp ${_id}/remote_input_transport_test.cpp
    LIBS quorvel_app webrtc_test_support
    TIMEOUT 300
    ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
  target_include_directories(test_input_transport PRIVATE ${_wd})

  if(TARGET quorvel_native AND NOT WIN32)
    # The X client that watches what injection produces is Xlib code in a file of its own.
    add_library(input_x11_observer STATIC ${_id}/x11_input_observer.cpp ${_id}/x11_input_observer.h)
    target_link_libraries(input_x11_observer PUBLIC X11::X11 X11::Xtst X11::Xi X11::Xss)

    quorvel_add_test(NAME test_input_injection XVFB
      SOURCES ${_wd}/webrtc_test_main.cpp ${_id}/input_injection_test.cpp
      LIBS quorvel_app webrtc_test_support input_x11_observer
      TIMEOUT 300
      ENV PULSE_SERVER=unix:/nonexistent/quorvel-no-pulse)
    target_include_directories(test_input_injection PRIVATE ${_wd})
    # The bindings open quorvel_native beside the test at run time.
    add_dependencies(test_input_injection quorvel_native)
  endif()
endif()
