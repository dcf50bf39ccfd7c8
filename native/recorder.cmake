# Libraries of the recorder family: Media Foundation's sink writer on Windows, FFmpeg's
# libraries (H.264 through libx264 in MP4) on Linux.
if(WIN32)
  target_link_libraries(quorvel_native PRIVATE mfplat mfreadwrite mfuuid ole32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL
                    libavcodec libavformat libavutil libswscale)
  target_link_libraries(quorvel_native PRIVATE PkgConfig::QUORVEL_FFMPEG)
endif()
