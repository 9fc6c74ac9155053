# SPDX-License-Identifier: MIT
# Run as a test with cmake -P, one STEP of the install test per run, so that
# the steps run side by side. KIND is the kind of library a step is about,
# static or shared; each kind has its prefix, WORK_DIR/KIND/prefix, which the
# tests name as a fixture.
#
#   install          installs the build in BUILD_DIR (of kind KIND), with
#                    depotdump and the demo, into the prefix and checks what
#                    is installed
#   add_subdirectory runs the consumer project that the tree's build built in
#                    SUBDIRECTORY_BUILD with the library's sources added by
#                    add_subdirectory, as a library of kind KIND; then
#                    installs the library from that project into the prefix
#                    and checks what is installed
#   package          builds the consumer project against the package in the
#                    prefix, with find_package and with pkg-config and the
#                    compiler alone, with depotdump::p4 and depotdump::p4_static
#                    (depotdump and depotdump-static), and runs it; its shared
#                    library must export nothing of depotdump's, and the
#                    program linked with the static library needs no shared
#                    depotdump library
#   tool             builds cli/depotdump as a project of its own against the
#                    package, installs it into a prefix of its own and runs it
#   fetch_content    builds the consumer with the library's sources through
#                    FetchContent (KIND none: no prefix)
#
# Inputs (-D): STEP, KIND, BUILD_DIR, SUBDIRECTORY_BUILD, WORK_DIR, CONSUMER_DIR, SOURCE_DIR,
# DEMO_DIR (the build's demo stand-in), NM, READELF, VERSION (the project's) and the
# toolchain of the build: GENERATOR, MAKE_PROGRAM, CXX_COMPILER, CXX_FLAGS,
# LINKER_FLAGS, BUILD_TYPE.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Configures and builds the project in source_dir with the toolchain of the
# build under test; the configure runs with the ENVIRONMENT settings given
# (NAME=VALUE) and the other arguments.
function(build_project source_dir binary_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT")
  run(${CMAKE_COMMAND} -E env ${arg_ENVIRONMENT} ${CMAKE_COMMAND} -S ${source_dir} -B ${binary_dir} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
    -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    ${arg_UNPARSED_ARGUMENTS})
  run(${CMAKE_COMMAND} --build ${binary_dir})
endfunction()

function(expect_consumer_ok consumer)
  run(${consumer} ${DEMO_DIR})
  if(NOT run_output STREQUAL "consumer: ok\n")
    message(FATAL_ERROR "${consumer} printed: ${run_output}")
  endif()
endfunction()

# A program linked with the static library runs without the shared one.
function(expect_static_consumer_ok consumer)
  expect_consumer_ok(${consumer})
  run(${READELF} -d ${consumer})
  if(run_output MATCHES "NEEDED[^\n]*libdepotdump")
    message(FATAL_ERROR "${consumer} needs the shared library:\n${run_output}")
  endif()
endfunction()

function(expect_depotdump_ok depotdump)
  run(${CMAKE_COMMAND} -E env PATH=${DEMO_DIR} ${depotdump} info)
  if(NOT run_output MATCHES "\nuserName: demo\n.*\n\nResult: \\[map\\[")
    message(FATAL_ERROR "${depotdump} printed:\n${run_output}")
  endif()
endfunction()

function(expect_installed prefix)
  foreach(installed IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${installed})
      message(FATAL_ERROR "not installed in ${prefix}: ${installed}")
    endif()
  endforeach()
endfunction()

# The demangled names of the symbols that a shared library defines for others.
function(exported_names library out)
  run(${NM} -D --defined-only -C ${library})
  string(REPLACE "\n" ";" lines "${run_output}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${library} exports nothing:\n${run_output}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Every symbol the shared library defines for others is in namespace p4,
# and none is in p4::detail.
function(expect_public_exports prefix)
  file(GLOB library ${prefix}/lib/libdepotdump-p4.so.*.*.*)
  # The SONAME follows the major and minor version.
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" soversion "${VERSION}")
  expect_installed(${prefix} lib/libdepotdump-p4.so.${soversion})
  exported_names(${library} names)
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^p4::" OR name MATCHES "^p4::detail::")
      message(FATAL_ERROR "${library} exports ${name}")
    endif()
  endforeach()
endfunction()

# The static archive defines every name the shared library beside it exports,
# so that a program may link either.
function(expect_static_archive_api prefix)
  file(GLOB library ${prefix}/lib/libdepotdump-p4.so.*.*.*)
  exported_names(${library} exported)
  run(${NM} --defined-only --extern-only -C ${prefix}/lib/libdepotdump-p4.a)
  string(REPLACE "\n" ";" lines "${run_output}")
  set(archived)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (p4::.*)$")
      list(APPEND archived "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(name IN LISTS exported)
    string(REGEX REPLACE "@.*$" "" name "${name}")
    if(NOT name IN_LIST archived)
      message(FATAL_ERROR "the static archive does not define ${name}")
    endif()
  endforeach()
endfunction()

# A consumer's shared library exports its own function and nothing of p4,
# whichever kind of depotdump library it links.
function(expect_plugin_exports plugin)
  exported_names(${plugin} names)
  if(NOT "consumer_plugin_is_stat" IN_LIST names)
    message(FATAL_ERROR "${plugin} does not export consumer_plugin_is_stat: ${names}")
  endif()
  foreach(name IN LISTS names)
    if(name MATCHES "^p4::")
      message(FATAL_ERROR "${plugin} exports ${name}")
    endif()
  endforeach()
endfunction()

# The installed CMake package names no empty generator expression (which
# an interface target of the build alone leaves behind).
function(expect_clean_targets_file prefix)
  file(GLOB targets_files ${prefix}/lib/cmake/depotdump/*.cmake)
  foreach(targets_file IN LISTS targets_files)
    file(READ ${targets_file} content)
    string(FIND "${content}" "$<LINK_ONLY:>" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${targets_file} holds an empty $<LINK_ONLY:>")
    endif()
  endforeach()
endfunction()

# pkg-config gives the flags of the package in prefix.
function(expect_pkg_config_flags prefix)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
    pkg-config --cflags --libs depotdump)
  string(STRIP "${run_output}" flags)
  if(NOT flags MATCHES "-I${prefix}/include" OR NOT flags MATCHES "-ldepotdump-p4")
    message(FATAL_ERROR "pkg-config --cflags --libs depotdump gave: ${flags}")
  endif()
endfunction()

# find_package(depotdump VERSION) finds the package in prefix exactly when
# `accepted` is true: a 0.x minor version accepts its own patch releases only.
function(expect_version_accepted prefix version accepted)
  set(probe ${WORK_DIR}/${KIND}/version_probe_${version})
  file(WRITE ${probe}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(version_probe LANGUAGES NONE)
find_package(depotdump ${version} CONFIG QUIET)
message(STATUS \"found=\${depotdump_FOUND} version=\${depotdump_VERSION}\")\n")
  run(${CMAKE_COMMAND} -S ${probe} -B ${probe}/build -DCMAKE_PREFIX_PATH=${prefix})
  if(accepted)
    set(expected "found=1 version=${VERSION}")
  else()
    set(expected "found=0 ")
  endif()
  if(NOT run_output MATCHES "${expected}")
    message(FATAL_ERROR "find_package(depotdump ${version}) in ${prefix}:\n${run_output}")
  endif()
endfunction()

# Every public header of the sources and the generated version header are
# installed, and the files that find_package and pkg-config read.
function(expect_library_files prefix)
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/include/depotdump/*.h)
  if(NOT "include/depotdump/p4.h" IN_LIST headers)
    message(FATAL_ERROR "no public headers found in ${SOURCE_DIR}/include/depotdump")
  endif()
  file(GLOB pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
  file(GLOB examples RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/examples/*.cpp)
  list(TRANSFORM pages PREPEND share/doc/depotdump/)
  list(TRANSFORM examples PREPEND share/doc/depotdump/)
  expect_installed(${prefix} ${headers} include/depotdump/version.h lib/pkgconfig/depotdump.pc
    lib/pkgconfig/depotdump-static.pc lib/libdepotdump-p4.a
    lib/cmake/depotdump/depotdump-config.cmake share/doc/depotdump/LICENSE share/doc/depotdump/CHANGELOG.md ${pages} ${examples})
endfunction()

# What an install of KIND holds, depotdump and the demo among it when
# WITH_TOOL is given, and which versions find_package accepts of it.
function(check_install prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WITH_TOOL" "" "")
  expect_library_files(${prefix})
  if(KIND STREQUAL "shared")
    expect_public_exports(${prefix})
    expect_static_archive_api(${prefix})
  endif()
  expect_clean_targets_file(${prefix})
  if(arg_WITH_TOOL)
    expect_installed(${prefix} bin/depotdump share/man/man1/depotdump.1 lib/depotdump/demo/bin/p4)
    set(DEMO_DIR ${prefix}/lib/depotdump/demo/bin)
    expect_depotdump_ok(${prefix}/bin/depotdump)
  endif()

  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" major_minor "${VERSION}")
  expect_version_accepted(${prefix} ${major_minor} TRUE)
  if(CMAKE_MATCH_2 GREATER 0)
    math(EXPR earlier_minor "${CMAKE_MATCH_2} - 1")
    expect_version_accepted(${prefix} ${CMAKE_MATCH_1}.${earlier_minor} FALSE)
  endif()
endfunction()

set(prefix ${WORK_DIR}/${KIND}/prefix)
set(work ${WORK_DIR}/${KIND}/${STEP})
# Each step starts from nothing of its own; a step that installs from an
# empty prefix, so that nothing of an earlier run is mistaken for installed.
if(STEP STREQUAL "install" OR STEP STREQUAL "add_subdirectory")
  file(REMOVE_RECURSE ${WORK_DIR}/${KIND})
endif()
file(REMOVE_RECURSE ${work})

if(STEP STREQUAL "install")
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  check_install(${prefix} WITH_TOOL)
elseif(STEP STREQUAL "add_subdirectory")
  # SUBDIRECTORY_BUILD is the tree's build of the project with the sources
  # added (DEPOTDUMP_INSTALL on, which installs the library from it).
  expect_consumer_ok(${SUBDIRECTORY_BUILD}/consumer)
  expect_static_consumer_ok(${SUBDIRECTORY_BUILD}/consumer_static)
  run(${CMAKE_COMMAND} --install ${SUBDIRECTORY_BUILD})
  check_install(${prefix})
elseif(STEP STREQUAL "package")
  # One configure for both ways of using the package, built side by side.
  expect_pkg_config_flags(${prefix})
  build_project(${CONSUMER_DIR} ${work} -DCMAKE_PREFIX_PATH=${prefix} -DDEPOTDUMP_PKG_CONFIG=ON
    ENVIRONMENT PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
  expect_consumer_ok(${work}/consumer)
  expect_static_consumer_ok(${work}/consumer_static)
  expect_plugin_exports(${work}/libconsumer_plugin.so)
  expect_consumer_ok(${work}/consumer_pkg_config)
  expect_static_consumer_ok(${work}/consumer_pkg_config_static)
  expect_plugin_exports(${work}/libconsumer_plugin_pkg_config.so)
elseif(STEP STREQUAL "tool")
  build_project(${SOURCE_DIR}/cli/depotdump ${work} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_INSTALL_PREFIX=${work}/prefix)
  run(${CMAKE_COMMAND} --install ${work})
  expect_installed(${work}/prefix bin/depotdump share/man/man1/depotdump.1)
  expect_depotdump_ok(${work}/prefix/bin/depotdump)
elseif(STEP STREQUAL "fetch_content")
  build_project(${CONSUMER_DIR} ${work} -DDEPOTDUMP_FETCH_DIR=${SOURCE_DIR})
  expect_consumer_ok(${work}/consumer)
  expect_static_consumer_ok(${work}/consumer_static)
else()
  message(FATAL_ERROR "unknown STEP: ${STEP}")
endif()
