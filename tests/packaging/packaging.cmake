# Builds the Debian packages with CPack from this build, installs them with dpkg on this
# machine, checks what they put where, and removes them again. Needs root (skips otherwise).
if(TARGET quorvel-signal AND TARGET quorvel AND TARGET quorvel_native)
  add_test(NAME test_packages
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(test_packages PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "QUORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
