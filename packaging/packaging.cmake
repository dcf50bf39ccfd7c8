# Debian packages through CPack: `cpack -G DEB` in the build folder (or the `package`
# target) makes one package per deliverable:
#   quorvel         the app: /usr/lib/quorvel/{quorvel,quorvel_native.so}, /usr/bin/quorvel,
#                   the .desktop entry and the icon in the usual sizes
#   quorvel-signal  the server: /usr/bin/quorvel-signal, its systemd unit, the default
#                   configuration in /etc/quorvel-signal/, state under /var/lib/quorvel-signal
# The Bengali translation is compiled into the app (Qt resource), so it travels with the
# binary.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

set(_pkg ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)

if(TARGET quorvel-signal)
  install(TARGETS quorvel-signal RUNTIME DESTINATION bin COMPONENT server)
  install(FILES ${_pkg}/server/quorvel-signal.service DESTINATION lib/systemd/system
          COMPONENT server)
  install(FILES ${_pkg}/server/quorvel-signal.conf DESTINATION /etc/quorvel-signal
          COMPONENT server)
  install(PROGRAMS ${_pkg}/server/start DESTINATION libexec/quorvel-signal COMPONENT server)
  install(FILES ${PROJECT_SOURCE_DIR}/server/README.md DESTINATION share/doc/quorvel-signal
          COMPONENT server)
endif()

if(TARGET quorvel AND TARGET quorvel_native)
  # The loader looks for the native library beside the real executable; /usr/bin/quorvel is
  # a link to it.
  install(TARGETS quorvel RUNTIME DESTINATION lib/quorvel COMPONENT app)
  install(TARGETS quorvel_native LIBRARY DESTINATION lib/quorvel COMPONENT app)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  file(CREATE_LINK ../lib/quorvel/quorvel ${CMAKE_BINARY_DIR}/packaging/quorvel SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvel DESTINATION bin COMPONENT app)
  install(FILES ${_pkg}/app/quorvel.desktop DESTINATION share/applications COMPONENT app)
  # The icon in the sizes desktops ask for, scaled from the 256-pixel logo at build time.
  find_program(QUORVEL_CONVERT convert)
  set(_logo ${PROJECT_SOURCE_DIR}/app/assets/branding/quorvel_logo.png)
  set(_icons)
  foreach(size 16 24 32 48 64 128 256)
    set(_icon ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/quorvel.png)
    if(size EQUAL 256)
      add_custom_command(OUTPUT ${_icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
        COMMAND ${CMAKE_COMMAND} -E copy ${_logo} ${_icon}
        DEPENDS ${_logo} VERBATIM)
    else()
      add_custom_command(OUTPUT ${_icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
        COMMAND ${QUORVEL_CONVERT} ${_logo} -resize ${size}x${size} -strip ${_icon}
        DEPENDS ${_logo} VERBATIM)
    endif()
    install(FILES ${_icon} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT app)
    list(APPEND _icons ${_icon})
  endforeach()
  add_custom_target(quorvel_icons ALL DEPENDS ${_icons})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel maintainers <maintainers@quorvel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(TARGET quorvel-signal)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
if(TARGET quorvel AND TARGET quorvel_native)
  list(APPEND CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quorvel-signal)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Quorvel signaling and presence server\n Pairs the two sides of a Quorvel session and relays their set-up messages;\n one node alone, or several sharing their state through Redis.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "openssl")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "redis-server, haproxy, coturn")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_pkg}/server/postinst ${_pkg}/server/prerm ${_pkg}/server/postrm ${_pkg}/server/conffiles)

set(CPACK_DEBIAN_APP_PACKAGE_NAME quorvel)
set(CPACK_COMPONENT_APP_DESCRIPTION
    "Remote help between two people\n One side shares its screen; the other sees it and, when allowed, points,\n clicks and types on it. In English and Bengali.")
# QML modules and the Bengali font are loaded at run time, so no library dependency names them.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtqml, libqt6sql6-sqlite, libqt6svg6, fonts-lohit-beng-bengali")
set(CPACK_DEBIAN_APP_PACKAGE_SECTION x11)

include(CPack)
