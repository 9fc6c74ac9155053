# Run as a test with cmake -P: installs the depotdump build in BUILD_DIR into a
# scratch prefix under WORK_DIR, builds the consumer project against that
# installed package and runs it, runs the installed depotdump, then builds the
# consumer once more with the library's sources added by add_subdirectory.
#
# Inputs (-D): BUILD_DIR, WORK_DIR, CONSUMER_DIR, SOURCE_DIR, DEMO_DIR and the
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

function(build_consumer binary_dir)
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${binary_dir} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    ${ARGN})
  run(${CMAKE_COMMAND} --build ${binary_dir})
  run(${binary_dir}/consumer ${DEMO_DIR})
  if(NOT run_output STREQUAL "consumer: ok\n")
    message(FATAL_ERROR "consumer in ${binary_dir} printed: ${run_output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/depotdump/p4.h bin/depotdump)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

build_consumer(${WORK_DIR}/installed -DCMAKE_PREFIX_PATH=${prefix})

run(${CMAKE_COMMAND} -E env PATH=${DEMO_DIR} ${prefix}/bin/depotdump info)
if(NOT run_output MATCHES "\nuserName: demo\n.*\n\nResult: \\[map\\[")
  message(FATAL_ERROR "installed depotdump printed:\n${run_output}")
endif()

build_consumer(${WORK_DIR}/subdirectory -DDEPOTDUMP_SOURCE_DIR=${SOURCE_DIR})
message(STATUS "installed package and add_subdirectory both work")
