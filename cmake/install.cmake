# SPDX-License-Identifier: MIT
# Installs the headers, the library, a CMake package and a pkg-config file,
# so that other projects can write find_package(depotdump CONFIG) and link
# depotdump::p4, or ask pkg-config for depotdump. depotdump itself and its
# man page are installed beside its sources.
include(CMakePackageConfigHelpers)

install(TARGETS depotdump_p4 EXPORT depotdump-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT depotdump-targets NAMESPACE depotdump::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/depotdump)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/depotdump-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/depotdump-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/depotdump)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/depotdump-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/depotdump-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/depotdump-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/depotdump)

# The pkg-config file is written when installing, so that it names the prefix
# installed to (`cmake --install --prefix` may choose another than the build's).
install(CODE "
  set(DEPOTDUMP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(DEPOTDUMP_PC_CFLAGS \"$<$<STREQUAL:$<TARGET_PROPERTY:depotdump_p4,TYPE>,STATIC_LIBRARY>: -DDEPOTDUMP_STATIC>\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/depotdump.pc.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/depotdump.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/depotdump.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
