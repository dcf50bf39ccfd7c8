# Capture, encode, cursor and net families of quorvel_native.
#
# quorvel_native_core: the shared delta encoder and packet writer with the platform's JPEG
# encoder, as a static library so tests and benchmarks can call them directly. It holds no
# display code. quorvel_native links it instead of compiling those files itself.
set(QUORVEL_NATIVE_CORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/delta_encoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/packet_writer.cpp)
if(WIN32)
  list(APPEND QUORVEL_NATIVE_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows/jpeg_wic.cpp)
else()
  list(APPEND QUORVEL_NATIVE_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/x11/jpeg_turbo.cpp)
endif()

add_library(quorvel_native_core STATIC ${QUORVEL_NATIVE_CORE_SOURCES})
target_include_directories(quorvel_native_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
set_target_properties(quorvel_native_core PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

get_target_property(_quorvel_native_sources quorvel_native SOURCES)
list(REMOVE_ITEM _quorvel_native_sources ${QUORVEL_NATIVE_CORE_SOURCES})
set_property(TARGET quorvel_native PROPERTY SOURCES ${_quorvel_native_sources})
target_link_libraries(quorvel_native PRIVATE quorvel_native_core)

if(WIN32)
  target_link_libraries(quorvel_native_core PUBLIC windowscodecs ole32 oleaut32 uuid)
  target_link_libraries(quorvel_native PRIVATE d3d11 dxgi gdi32 user32 iphlpapi ws2_32)
else()
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
  # libjpeg's own interface, for Huffman tables made for one block (TurboJPEG 2 has no switch).
  pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
  pkg_check_modules(QUORVEL_XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-damage xcb-xfixes xcb-randr
                    xcb-xinput)
  target_link_libraries(quorvel_native_core PUBLIC PkgConfig::TURBOJPEG PkgConfig::LIBJPEG)
  target_link_libraries(quorvel_native PRIVATE PkgConfig::QUORVEL_XCB_CAPTURE)
endif()
