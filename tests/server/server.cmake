# Tests of quorvel-signal, run against the real server process.
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS json)

if(NOT TARGET quorvel-signal)
  return()
endif()

quorvel_add_test(NAME test_server TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_test_client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_rooms_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_presence_limits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_join_limit_test.cpp
  LIBS quorvel_test_signal_server Boost::headers Boost::json OpenSSL::SSL Threads::Threads)
target_compile_definitions(test_server PRIVATE BOOST_ASIO_NO_DEPRECATED)
# The same suite against one node whose rooms live in Redis: the shared state must behave
# exactly like the in-memory rooms.
add_test(NAME test_server_on_redis COMMAND test_server)
get_test_property(test_server TIMEOUT _server_timeout)  # stretched in a sanitized build
set_tests_properties(test_server_on_redis PROPERTIES TIMEOUT ${_server_timeout} ENVIRONMENT
  "QUORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUORVEL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QUORVEL_TEST_SIGNAL_REDIS=1")

# Several nodes sharing rooms through a real redis-server (started by each test on a free
# loopback port), the TURN credentials in the ICE list, and HAProxy in front of three nodes.
quorvel_add_test(NAME test_server_cluster TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_test_client.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_cluster_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_turn_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/signal_proxy_test.cpp
  LIBS quorvel_test_signal_server Boost::headers Boost::json OpenSSL::SSL OpenSSL::Crypto
       Threads::Threads)
target_compile_definitions(test_server_cluster PRIVATE BOOST_ASIO_NO_DEPRECATED)
