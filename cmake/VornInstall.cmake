# Installs the program like a desktop application (executable, desktop entry,
# AppStream metainfo, hicolor icons) and describes the Debian package CPack
# builds from that install. Only meaningful with the window built.
if(NOT TARGET vorn-launcher)
  return()
endif()

include(GNUInstallDirs)

set(VORN_APP_ID "io.vorn.launcher")
# A packager may install under an unusual umask; the tree must still be world-readable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Everything that belongs in the package goes in this component, so install
# rules other parts of the tree may add (tools, stand-in services) stay out.
set(VORN_PACKAGE_COMPONENT launcher)

install(TARGETS vorn-launcher
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${VORN_PACKAGE_COMPONENT})
# Each game's watcher, where the launcher looks for it: ../libexec/vorn-launcher beside bin/.
install(TARGETS vorn-watcher
  RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/vorn-launcher" COMPONENT ${VORN_PACKAGE_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/data/${VORN_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT ${VORN_PACKAGE_COMPONENT})
install(FILES "${PROJECT_SOURCE_DIR}/data/${VORN_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT ${VORN_PACKAGE_COMPONENT})

# The licence, where Debian keeps one per package.
install(FILES "${PROJECT_SOURCE_DIR}/data/copyright"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vorn-launcher" COMPONENT ${VORN_PACKAGE_COMPONENT})

# hicolor theme: the rasters named by the application configuration, plus the source.
foreach(pair IN ITEMS "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${file}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
    RENAME "${VORN_APP_ID}.png" COMPONENT ${VORN_PACKAGE_COMPONENT})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/icons/vorn-launcher.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
  RENAME "${VORN_APP_ID}.svg" COMPONENT ${VORN_PACKAGE_COMPONENT})

# ---- Debian package -------------------------------------------------------
set(VORN_PACKAGE_MAINTAINER "you <you@vorn.io>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-launcher)
set(CPACK_PACKAGE_VENDOR "you")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for Sub Rosa free-weekend versions")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${VORN_PACKAGE_COMPONENT};/")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
# CPack puts the summary on the synopsis line and indents this long text itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A Launcher for Sub Rosa Free Weekend versions. It keeps a list of game
instances, downloads ready-made free-weekend builds or imports existing
game folders, starts the game, and shows the public servers and players.")
# Library dependencies come from the binary itself (dpkg-shlibdeps), so they
# always match what it links. HTTPS downloads need the system's trust store.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
