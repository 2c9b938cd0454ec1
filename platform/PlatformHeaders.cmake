# Reads PlatformHeaders.txt beside this file, the one list of the platform layer's headers and of
# what the installed SDK does with each; for platform/CMakeLists.txt and the install test (also in
# script mode). Sets in the caller's scope:
#   VESK_PLATFORM_INSTALLED_HEADERS  the installed headers, as paths under platform/
#   VESK_PLATFORM_TESTING_HEADERS    the testing headers, as paths under platform/
#   VESK_PLATFORM_TESTING_NAMES      what the testing headers declare (StoreKit::StoreScripting)
#   VESK_PLATFORM_LOCAL_NAMES        what the installed library keeps local: the names of the
#                                    internal and testing headers
#   VESK_PLATFORM_LOCAL_PATTERNS     those names as version-script patterns, one per line
# Fails when a header under platform/ (kits/ aside) is not listed, is listed twice, or is listed
# but missing.
set(VESK_PLATFORM_HEADER_TABLE ${CMAKE_CURRENT_LIST_DIR}/PlatformHeaders.txt)

function(vesk_read_platform_headers)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  file(STRINGS ${VESK_PLATFORM_HEADER_TABLE} lines)
  set(listed "")
  set(installed_headers "")
  set(testing_headers "")
  set(testing_names "")
  set(local_names "")
  set(kind "")
  foreach(line ${lines})
    if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
      continue()
    endif()
    string(REGEX MATCHALL "[^ \t]+" words "${line}")
    if(line MATCHES "^[ \t]")  # more names of the header above
      if(kind STREQUAL "")
        message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE}: names without a header: ${line}")
      endif()
      set(names ${words})
    else()
      list(POP_FRONT words kind header)
      if(NOT kind MATCHES "^(installed|internal|testing)$" OR header STREQUAL "")
        message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE}: not a row: ${line}")
      endif()
      if(header IN_LIST listed)
        message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE}: ${header} is listed twice")
      endif()
      if(NOT EXISTS ${dir}/${header})
        message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE}: ${header} is not in ${dir}")
      endif()
      list(APPEND listed ${header})
      set(names ${words})
      if(kind STREQUAL "installed")
        list(APPEND installed_headers ${header})
      elseif(kind STREQUAL "testing")
        list(APPEND testing_headers ${header})
      endif()
    endif()
    foreach(name ${names})
      if(kind STREQUAL "installed"
         OR NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
        message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE}: ${name} is not a name of an internal "
                            "or testing header")
      endif()
      list(APPEND local_names ${name})
      if(kind STREQUAL "testing")
        list(APPEND testing_names ${name})
      endif()
    endforeach()
  endforeach()

  # A header added to the folder configures the build again, and fails it until it is listed.
  set(rerun "")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(rerun CONFIGURE_DEPENDS)
  endif()
  file(GLOB_RECURSE present ${rerun} RELATIVE ${dir} ${dir}/*.h)
  list(FILTER present EXCLUDE REGEX "^kits/")
  list(REMOVE_ITEM present ${listed})
  if(present)
    string(REPLACE ";" " " present "${present}")
    message(FATAL_ERROR "${VESK_PLATFORM_HEADER_TABLE} does not say what becomes of: ${present}")
  endif()

  # Mangled, a name below VeskPlatform starts "12VeskPlatform" and a length before each part;
  # any symbol holding that, in any role (function, type, its vtable, typeinfo), is kept local.
  set(patterns "")
  foreach(name ${local_names})
    string(REPLACE "::" ";" parts "${name}")
    set(mangled "12VeskPlatform")
    foreach(part ${parts})
      string(LENGTH "${part}" length)
      string(APPEND mangled "${length}${part}")
    endforeach()
    string(APPEND patterns "    *${mangled}*;\n")
  endforeach()

  set(VESK_PLATFORM_INSTALLED_HEADERS ${installed_headers} PARENT_SCOPE)
  set(VESK_PLATFORM_TESTING_HEADERS ${testing_headers} PARENT_SCOPE)
  set(VESK_PLATFORM_TESTING_NAMES ${testing_names} PARENT_SCOPE)
  set(VESK_PLATFORM_LOCAL_NAMES ${local_names} PARENT_SCOPE)
  set(VESK_PLATFORM_LOCAL_PATTERNS "${patterns}" PARENT_SCOPE)
endfunction()
