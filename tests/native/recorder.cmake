# The recorder family of quorvel_native, read back with ffprobe (Debian's ffmpeg).
if(NOT TARGET quorvel_native)
  return()
endif()
quorvel_add_test(NAME native_recorder_test TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp
  LIBS quorvel_native)
