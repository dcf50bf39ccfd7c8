# Drawing without a GPU: the software renderer's choice, the controls' style under it, and the
# remote picture painted by it. A process of its own (the renderer is chosen before any window).
if(TARGET quorvel_app)
  quorvel_add_test(NAME test_software_rendering XVFB
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../qt_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/rendering/software_rendering_test.cpp
    LIBS quorvel_app quorvel_appplugin Qt6::Test PkgConfig::TURBOJPEG
    TIMEOUT 120)
endif()
