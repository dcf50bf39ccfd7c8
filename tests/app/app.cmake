# Tests of the app's foundation: value types, storage, identity, trust, settings, container,
# and the root window.
if(TARGET quorvel_app)
  quorvel_add_test(NAME test_app_models
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/models/session_state_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/models/signaling_message_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/models/json_numbers_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/models/control_message_test.cpp
    LIBS quorvel_app Qt6::Test)

  quorvel_add_test(NAME test_app_storage
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/services/storage/app_database_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/services/identity_trust_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/providers/settings_container_test.cpp
    LIBS quorvel_app Qt6::Test)

  quorvel_add_test(NAME test_app_root XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/providers/quorvel_app_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/x11_probe.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test X11::X11)

  quorvel_add_test(NAME test_app_signaling
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/services/signaling_client_test.cpp
    LIBS quorvel_app Qt6::Test quorvel_test_signal_server)
endif()
