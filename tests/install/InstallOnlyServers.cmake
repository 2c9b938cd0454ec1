# Configures the source tree as the README's install-only build (no tests, no benchmarks) into
# WORK_DIR and checks that its install puts the servers a game developer plays against,
# vesk-emulator, into bin/, and the development keys they read into share/VeskAPI/dev-keys/. Run
# with cmake -P; nothing is built.
#   SOURCE_DIR  the SDK's source tree
#   WORK_DIR    the build folder, made afresh
cmake_policy(VERSION 3.22)
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}
                        -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install-only build does not configure (${result}):\n${err}")
endif()
# The install scripts CMake wrote for the build folder: one installs the program into bin/.
file(GLOB_RECURSE scripts ${WORK_DIR}/cmake_install.cmake)
set(rules "")
foreach(script ${scripts})
  file(READ ${script} text)
  string(APPEND rules "${text}")
endforeach()
if(NOT rules MATCHES "DESTINATION \"\\\${CMAKE_INSTALL_PREFIX}/bin\" TYPE EXECUTABLE FILES \"[^\"]*/vesk-emulator\"")
  message(FATAL_ERROR "the install-only build does not install bin/vesk-emulator")
endif()
# ... and the development keys they read, owner-only, into share/VeskAPI/dev-keys/.
if(NOT rules MATCHES "DESTINATION \"\\\${CMAKE_INSTALL_PREFIX}/share/VeskAPI/dev-keys\" TYPE DIRECTORY PERMISSIONS OWNER_READ OWNER_WRITE DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE FILES \"${WORK_DIR}/dev-keys/\"")
  message(FATAL_ERROR "the install-only build does not install its development keys owner-only")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
