# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR, then checks what the prefix
# holds and configures, builds and runs the consumer project against it. Run with cmake -P; any
# failing step fails the test.
#   HEADER_LIST      the file listing every header the prefix must hold (paths under include/)
#   VESK_MODULES     the plug-in modules (comma-separated); the consumer links all but
#   VESK_UNLINKED_MODULE, which it must still find through the installed core
#   VESK_VERSION     the SDK's version: each library is lib<name>.so.<version>, soname .so.<major>
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR HEADER_LIST VESK_MODULES VESK_UNLINKED_MODULE VESK_VERSION)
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

# Exactly the intended headers: nothing of the core's, the platform layer's or the reporting
# client's inside travels, and nothing a game needs is missing.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT installed)
file(STRINGS ${HEADER_LIST} intended REGEX "^[^#]")
list(SORT intended)
set(unexpected ${installed})
list(REMOVE_ITEM unexpected ${intended})
set(missing ${intended})
list(REMOVE_ITEM missing ${installed})
if(unexpected OR missing)
  string(REPLACE ";" "\n  " unexpected "${unexpected}")
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "installed headers differ from ${HEADER_LIST}\n"
                      "installed but not intended:\n  ${unexpected}\nintended but not installed:\n  ${missing}")
endif()

# Every library versioned: the file, the soname link and the link name.
string(REGEX MATCH "^[0-9]+" major "${VESK_VERSION}")
string(REPLACE "," ";" modules "${VESK_MODULES}")
foreach(library VeskAPI VeskPlatform davar-data ${modules})
  set(file ${prefix}/lib/lib${library}.so.${VESK_VERSION})
  if(IS_SYMLINK ${file} OR NOT EXISTS ${file})
    message(FATAL_ERROR "lib${library}.so.${VESK_VERSION} is not installed as a file")
  endif()
  foreach(link lib${library}.so.${major} lib${library}.so)
    file(READ_SYMLINK ${prefix}/lib/${link} target)
    if(NOT IS_SYMLINK ${prefix}/lib/${link} OR NOT EXISTS ${prefix}/lib/${target})
      message(FATAL_ERROR "${link} is not a link to an installed library")
    endif()
  endforeach()
endforeach()

# The modules are the package's components: asking for one that does not exist fails the
# configuration with a message naming it, before anything is built.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/missing-component
                        -DCMAKE_PREFIX_PATH=${prefix} "-DVESK_MODULES=${VESK_MODULES},VeskNoSuchModule"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "VeskAPI has no module VeskNoSuchModule")
  message(FATAL_ERROR "a missing component did not fail find_package cleanly (${result}):\n${out}\n${err}")
endif()

set(linked ${modules})
list(REMOVE_ITEM linked ${VESK_UNLINKED_MODULE})
string(REPLACE ";" "," linked "${linked}")
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix}
    "-DVESK_MODULES=${linked}" "-DVESK_UNLINKED_MODULE=${VESK_UNLINKED_MODULE}"
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${build})
# A game ships the libraries by their run-time names only: without the link name of the module the
# game did not link, the core still finds that module.
file(REMOVE ${prefix}/lib/lib${VESK_UNLINKED_MODULE}.so)
run(${build}/vesk-consumer)
