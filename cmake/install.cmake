# SPDX-License-Identifier: MIT
# Installs the headers, the libraries, a CMake package and pkg-config files,
# so that other projects can write find_package(depotdump CONFIG) and link
# depotdump::p4 or depotdump::p4_static, or ask pkg-config for depotdump or
# depotdump-static; and the guide pages and the examples. depotdump itself
# and its man page, and the demo stand-in and its man page, are installed
# beside their sources.
include(CMakePackageConfigHelpers)

set(installed_libraries depotdump_p4)
if(TARGET depotdump_p4_static)
  list(APPEND installed_libraries depotdump_p4_static)
endif()
install(TARGETS ${installed_libraries} EXPORT depotdump-targets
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

# The pkg-config files are written when installing, so that they name the
# prefix installed to (`cmake --install --prefix` may choose another than the
# build's). depotdump is the library of the build's kind, depotdump-static
# the static one, named by its file: `-ldepotdump-p4` would pick the shared
# library where both are installed.
# `libs` holds \${libdir} escaped, for the code that runs at install time.
# A static library also names the system's libraries it needs (on Windows
# bcrypt, which a DLL brings itself).
if(WIN32)
  set(system_libraries " -lbcrypt")
endif()
function(depotdump_pkg_config name library libs description)
  install(CODE "
    set(DEPOTDUMP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(DEPOTDUMP_PC_NAME \"${name}\")
    set(DEPOTDUMP_PC_DESCRIPTION \"${description}\")
    set(DEPOTDUMP_PC_CFLAGS \"$<$<STREQUAL:$<TARGET_PROPERTY:${library},TYPE>,STATIC_LIBRARY>: -DDEPOTDUMP_STATIC>\")
    set(DEPOTDUMP_PC_LIBS \"${libs}$<$<STREQUAL:$<TARGET_PROPERTY:${library},TYPE>,STATIC_LIBRARY>:${system_libraries}>\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/depotdump.pc.in\"
      \"${CMAKE_CURRENT_BINARY_DIR}/${name}.pc\" @ONLY)")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
set(description "Runs p4 -G and decodes its marshal output into records (C++20)")
depotdump_pkg_config(depotdump depotdump_p4 [[-L\${libdir} -ldepotdump-p4]] "${description}")
if(TARGET depotdump::p4_static)
  get_target_property(static_library depotdump::p4_static ALIASED_TARGET)
  set(archive [[\${libdir}/]])
  depotdump_pkg_config(depotdump-static ${static_library}
    "${archive}$<TARGET_FILE_NAME:${static_library}>" "${description}, the static library")
endif()

# The guide's pages and the programs they show, which are all that their
# links name (the packaging step checks that).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
file(GLOB example_sources ${PROJECT_SOURCE_DIR}/examples/*.cpp)
install(FILES ${example_sources} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
