# SPDX-License-Identifier: MIT
# `cpack` in a Windows build makes depotdump-VERSION-windows-x86_64.zip of
# what the install puts into a prefix, under one top folder of that name,
# which is the folder to give CMAKE_PREFIX_PATH:
#   bin/                   depotdump.exe and the DLL, libdepotdump-p4.dll
#   lib/                   the import library (libdepotdump-p4.dll.a), the
#                          static library (libdepotdump-p4.a), the CMake
#                          package (lib/cmake/depotdump) and pkg-config files
#   lib/depotdump/demo/bin the demo stand-in p4.exe, in a folder of its own,
#                          so that bin/ on PATH does not make it the p4
#   include/depotdump/     the headers
#   share/doc/depotdump/   the licence and the guide
# The programs and the DLL carry the compiler's runtime (the toolchain file
# links it statically), so nothing but Windows' own DLLs is needed beside it.
#     cmake -S . -B build/archive -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#       -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DDEPOTDUMP_TESTS=OFF
#     cmake --build build/archive && (cd build/archive && cpack)

# Unpacked anywhere, the archive's pkg-config files name their prefix from
# where they are, not the folder cpack installed into.
install(CODE [[
  file(GLOB pc_files "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pkgconfig/*.pc")
  foreach(pc_file IN LISTS pc_files)
    file(READ "${pc_file}" content)
    string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=\${pcfiledir}/../.." content "${content}")
    file(WRITE "${pc_file}" "${content}")
  endforeach()
]])

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME depotdump)
set(CPACK_PACKAGE_VENDOR "The depotdump authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runs p4 -G and decodes its marshal output into records (C++20)")
set(CPACK_PACKAGE_FILE_NAME depotdump-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Beside the archive, its SHA-256 in a .sha256 file, to publish with it.
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The archive holds the install alone, not the build's own files.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
