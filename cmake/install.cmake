# Installs the header, the library, depotdump and a CMake package so that
# other projects can write find_package(depotdump CONFIG) and link depotdump::p4.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# INCLUDES DESTINATION gives the exported target its include directory even
# when CMAKE_INSTALL_INCLUDEDIR was still unset where the target was made.
install(TARGETS p4 EXPORT depotdump-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/depotdump
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS depotdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
