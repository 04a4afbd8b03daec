# Installation: the header, libisokit.so with its SONAME links, the isokit tool with its man page
# and bash completion, a pkg-config file and a CMake package, so that a host finds the library with either
#   pkg-config --cflags --libs isokit
#   find_package(isokit 1.0 REQUIRED)  ->  target isokit::isokit
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ISOKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/isokit)

install(TARGETS isokit EXPORT isokitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/isokit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET isokit_tool)
  install(TARGETS isokit_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/isokit.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # Where bash-completion looks for a command's completion on first use.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/isokit/completion/isokit.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME isokit COMPONENT runtime)
endif()

install(EXPORT isokitTargets NAMESPACE isokit:: DESTINATION ${ISOKIT_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/isokitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/isokitConfig.cmake INSTALL_DESTINATION ${ISOKIT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/isokitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/isokitConfig.cmake ${PROJECT_BINARY_DIR}/isokitConfigVersion.cmake
  DESTINATION ${ISOKIT_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from where the .pc file lies, so that an installed tree can be
# moved, staged with DESTDIR or installed with `cmake --install --prefix` and still be found.
set(ISOKIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(ISOKIT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(ISOKIT_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(ISOKIT_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH ISOKIT_PC_UP /prefix/${ISOKIT_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" ISOKIT_PC_UP "${ISOKIT_PC_UP}")
  set(ISOKIT_PC_PREFIX "\${pcfiledir}/${ISOKIT_PC_UP}")
  set(ISOKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ISOKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/isokit.pc.in ${PROJECT_BINARY_DIR}/isokit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/isokit.pc DESTINATION ${ISOKIT_PC_DIR} COMPONENT development)
