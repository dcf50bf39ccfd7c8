# bench_signal: memory per idle WebSocket connection and relay rate of quorvel-signal.
if(NOT TARGET quorvel-signal)
  return()
endif()
find_package(Boost 1.81 CONFIG REQUIRED)

add_executable(bench_signal ${CMAKE_CURRENT_LIST_DIR}/bench_signal.cpp)
target_include_directories(bench_signal PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_signal PRIVATE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(bench_signal PRIVATE quorvel_test_signal_server Boost::headers Threads::Threads)
add_dependencies(bench_signal quorvel-signal)
