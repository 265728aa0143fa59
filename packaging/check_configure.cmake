# Configures the project as a machine without one of its dependencies would, and checks that
# the configuration stops with the Debian package to install and, for what only the tests or
# benchmarks need, the switch that leaves them out.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P check_configure.cmake

cmake_minimum_required(VERSION 3.25)

# name|switches|packages named|the switch named that leaves them out ("-": none)
set(cases
  "Qt6|-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON|qt6-base-dev qt6-serialport-dev|-"
  "GTest|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|libgtest-dev libgmock-dev|-DVARNEL2_BUILD_TESTS=OFF"
  "benchmark|-DVARNEL2_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON|libbenchmark-dev|-DVARNEL2_BUILD_BENCH=OFF")
set(failures)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 switches)
  list(GET fields 2 packages)
  list(GET fields 3 leave_out)
  separate_arguments(switches)
  set(build "${WORK_DIR}/configure-without-${name}")
  file(REMOVE_RECURSE "${build}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    ${switches} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${build}")
  # CMake wraps a long message: compare the words, not the lines.
  string(REGEX REPLACE "[ \n]+" " " said "${errors}")
  if(result EQUAL 0)
    list(APPEND failures "without ${name} the configuration went through")
  elseif(NOT said MATCHES "install the Debian packages ${packages}")
    list(APPEND failures "without ${name} it does not name ${packages}:\n${errors}")
  elseif(NOT leave_out STREQUAL "-" AND NOT said MATCHES "leave them out with ${leave_out}")
    list(APPEND failures "without ${name} it does not name ${leave_out}:\n${errors}")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
