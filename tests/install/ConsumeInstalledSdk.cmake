# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR, then configures, builds and
# runs the consumer project against it. Run with cmake -P; any failing step fails the test.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/consumer-build)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGV}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing of the core's inside travels: the server records and services stay private.
foreach(private PassportRequests.h ConfigModel.h VeskNetwork.h)
  if(EXISTS ${prefix}/include/VeskAPI/${private})
    message(FATAL_ERROR "private header installed: ${private}")
  endif()
endforeach()
# Nor do the reporting client's internal headers; its public ones do.
if(EXISTS ${prefix}/include/DavarDataInternal OR NOT EXISTS ${prefix}/include/DavarData/SdkBiClient.h)
  message(FATAL_ERROR "the reporting client's headers are not installed as they should be")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix}
    "-DVESK_MODULES=${VESK_MODULES}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${build})
run(${build}/vesk-consumer)
