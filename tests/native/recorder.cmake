# The recorder family of quorvel_native, read back with ffprobe (Debian's ffmpeg).
if(NOT TARGET quorvel_native)
  return()
endif()
quorvel_add_test(NAME native_recorder_test TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp
  LIBS quorvel_native)

# The cross-built library's recorder under Wine (Media Foundation's sink writer).
find_program(QUORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUORVEL_WINE wine)
if(QUORVEL_MINGW_CXX AND QUORVEL_WINE)
  add_test(NAME recorder_wine_test
    COMMAND ${QUORVEL_WITH_XVFB} ${CMAKE_CURRENT_LIST_DIR}/wine_probe.sh ${CMAKE_BINARY_DIR}/windows-cross
            recorder_wine_probe)
  set_tests_properties(recorder_wine_test PROPERTIES TIMEOUT 1200 LABELS "windows-cross"
                       RESOURCE_LOCK quorvel-windows-cross)
endif()
