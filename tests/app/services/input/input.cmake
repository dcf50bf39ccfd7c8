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

  # Recording stand-ins for quorvel_native (complete, and without the optional exports): what
  # the bindings ask of the library, call by call.
  foreach(_variant "" "_partial")
    add_library(input_stub_native${_variant} SHARED ${_id}/stub_native.cpp)
    set_target_properties(input_stub_native${_variant} PROPERTIES PREFIX ""
      CXX_VISIBILITY_PRESET hidden)
    if(_variant)
      target_compile_definitions(input_stub_native${_variant} PRIVATE STUB_PARTIAL)
    endif()
  endforeach()
  quorvel_add_test(NAME test_input_bindings
    SOURCES ${PROJECT_SOURCE_DIR}/tests/app/qt_main.cpp ${_id}/input_bindings_test.cpp
    LIBS quorvel_app
    TIMEOUT 120)
  add_dependencies(test_input_bindings input_stub_native input_stub_native_partial)

  if(TARGET quorvel_native AND NOT WIN32)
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
