# Installs the build in BUILD_DIR into a fresh prefix under WORK_DIR, then checks what the prefix
# holds and configures, builds and runs the consumer project against it. Run with cmake -P; any
# failing step fails the test.
#   HEADER_LIST      the file listing every header the prefix must hold (paths under include/)
#                    besides the platform layer's, which platform/PlatformHeaders.txt lists
#   VESK_MODULES     the plug-in modules (comma-separated); the consumer links all but
#   VESK_UNLINKED_MODULE, which it must still find through the installed core
#   VESK_VERSION     the SDK's version: each library is lib<name>.so.<version>, soname .so.<major>
#   EXAMPLE_DIR      the example game's project, built against the prefix and played in both
#   PLAY_SCRIPT      flavours by PLAY_SCRIPT against the installed servers (bin/vesk-emulator;
#   GAME_CAPTCHA     with GAME_CAPTCHA ON they guard the China login with a captcha page), the
#                    store signing its purchases with the development key installed in the prefix
#   MINIMAL_DIR      the README's minimal game, built against the prefix and played the same way
#   DAVAR_INTERNAL_DIR  the reporting client's internal headers, none of which it may export
cmake_minimum_required(VERSION 3.22)  # the policies of the project's own files
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR HEADER_LIST VESK_MODULES VESK_UNLINKED_MODULE VESK_VERSION
            EXAMPLE_DIR PLAY_SCRIPT GAME_CAPTCHA MINIMAL_DIR DAVAR_INTERNAL_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is required")
  endif()
endforeach()
# The platform layer's headers and what its installed library keeps local, from the source tree
# this script is part of.
include(${CMAKE_CURRENT_LIST_DIR}/../../platform/PlatformHeaders.cmake)
vesk_read_platform_headers()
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
foreach(header ${VESK_PLATFORM_INSTALLED_HEADERS})
  list(APPEND intended VeskPlatform/${header})
endforeach()
list(SORT intended)
set(unexpected ${installed})
list(REMOVE_ITEM unexpected ${intended})
set(missing ${intended})
list(REMOVE_ITEM missing ${installed})
if(unexpected OR missing)
  string(REPLACE ";" "\n  " unexpected "${unexpected}")
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "installed headers differ from ${HEADER_LIST} and "
                      "${VESK_PLATFORM_HEADER_TABLE}\n"
                      "installed but not intended:\n  ${unexpected}\nintended but not installed:\n  ${missing}")
endif()

# Every library versioned: the file, the soname link and the link name.
string(REGEX MATCH "^[0-9]+" major "${VESK_VERSION}")
string(REPLACE "," ";" modules "${VESK_MODULES}")
foreach(library VeskAPI VeskPlatform VeskKits davar-data ${modules})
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

# Each library exports its installed interface only: the core of its analytics driver only the
# instance the modules' tests read, the reporting client none of its internal classes (collector,
# sender, cache files, testing seam), the platform layer nothing its installed headers do not
# declare (nothing its internal and testing headers declare), and everything they do declare.
find_program(NM nm REQUIRED)
function(exported_symbols library out)
  execute_process(COMMAND ${NM} -D -C --defined-only ${prefix}/lib/${library}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${library}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()
exported_symbols(libVeskAPI.so core_symbols)
string(REGEX MATCHALL "VeskAPI::ThinkingDataManager::[A-Za-z]+" driver_symbols "${core_symbols}")
list(REMOVE_DUPLICATES driver_symbols)
if(NOT driver_symbols STREQUAL "VeskAPI::ThinkingDataManager::sdkInstance")
  message(FATAL_ERROR "libVeskAPI.so exports of its analytics driver: ${driver_symbols}")
endif()
exported_symbols(libdavar-data.so davar_symbols)
file(GLOB davar_internal_headers ${DAVAR_INTERNAL_DIR}/*.h)
foreach(header ${davar_internal_headers})
  get_filename_component(name ${header} NAME_WE)
  if(davar_symbols MATCHES "DavarData::${name}(::|\\()")
    message(FATAL_ERROR "libdavar-data.so exports its internal DavarData::${name}")
  endif()
endforeach()

exported_symbols(libVeskPlatform.so platform_symbols)
file(GLOB_RECURSE platform_headers ${prefix}/include/VeskPlatform/*.h)
set(platform_declarations "")
foreach(header ${platform_headers})
  file(READ ${header} text)
  string(APPEND platform_declarations "${text}\n")
endforeach()
# Comments and friend declarations declare nothing.
string(REGEX REPLACE "//[^\n]*" "" platform_declarations "${platform_declarations}")
string(REGEX REPLACE "friend (class|struct) [A-Za-z_]+" "" platform_declarations "${platform_declarations}")
string(REGEX MATCHALL "VeskPlatform::(StoreKit::|UIWindowTesting::)?[A-Za-z_][A-Za-z0-9_]*" platform_names
       "${platform_symbols}")
list(REMOVE_DUPLICATES platform_names)
list(LENGTH platform_names platform_name_count)
if(platform_name_count LESS 50)
  message(FATAL_ERROR "libVeskPlatform.so exports only ${platform_name_count} names: ${platform_names}")
endif()
set(undeclared "")
foreach(qualified ${platform_names})
  string(REGEX REPLACE ".*::" "" name "${qualified}")
  if(NOT platform_declarations MATCHES "(class|struct|enum|namespace|using) +(VESKPLATFORM_EXPORT +)?(VeskPlatform::)?(StoreKit::)?${name}[^A-Za-z0-9_]"
     AND NOT platform_declarations MATCHES "[^A-Za-z0-9_]${name} *[(=]")
    list(APPEND undeclared ${qualified})
  endif()
endforeach()
foreach(name ${VESK_PLATFORM_LOCAL_NAMES})
  if(platform_symbols MATCHES "VeskPlatform::${name}[^A-Za-z0-9_]")
    list(APPEND undeclared "VeskPlatform::${name}")
  endif()
endforeach()
if(undeclared)
  list(REMOVE_DUPLICATES undeclared)
  message(FATAL_ERROR "libVeskPlatform.so exports what no installed header declares: ${undeclared}")
endif()
# The other way round: every call and variable the installed headers declare is exported, so a
# game links and loads whatever it calls; a pattern of the version script that keeps a declared
# call local fails here. The compiler reads the installed headers and names each declaration.
find_program(CLANGXX clang++ REQUIRED)
find_program(PYTHON3 python3 REQUIRED)
set(platform_installed "")
foreach(header ${VESK_PLATFORM_INSTALLED_HEADERS})
  list(APPEND platform_installed VeskPlatform/${header})
endforeach()
run(${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/DeclaredCalls.py --clang ${CLANGXX} --nm ${NM}
    --include ${prefix}/include --library ${prefix}/lib/libVeskPlatform.so --namespace VeskPlatform
    --at-least 300 ${platform_installed})

# The installed headers speak to a game: none of them, the core's, the modules', the reporting
# client's or the platform layer's, mentions the SDK's tests or names a testing header or library
# or what a testing header declares.
set(testing_words DavarDataTesting)
foreach(name ${VESK_PLATFORM_TESTING_NAMES})
  string(REGEX REPLACE ".*::" "" name "${name}")
  list(APPEND testing_words ${name})
endforeach()
file(GLOB davar_testing_headers ${DAVAR_INTERNAL_DIR}/*Testing.h)
foreach(header ${VESK_PLATFORM_TESTING_HEADERS} ${davar_testing_headers})
  get_filename_component(name ${header} NAME_WE)
  list(APPEND testing_words ${name})
endforeach()
list(REMOVE_DUPLICATES testing_words)
string(REPLACE ";" "|" testing_words "${testing_words}")
set(about_tests "")
foreach(header ${installed})
  # One list item a line: the characters that CMake's lists take apart are left out.
  file(READ ${prefix}/include/${header} text)
  string(REGEX REPLACE "[][;\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(TOLOWER "${line}" lower)
    if(lower MATCHES "(^|[^a-z])(tests?|testing|tested|scripted)([^a-z]|$)"
       OR line MATCHES "(^|[^A-Za-z0-9_])(${testing_words})([^A-Za-z0-9_]|$)")
      string(APPEND about_tests "\n  ${header}:${number}: ${line}")
    endif()
  endforeach()
endforeach()
if(about_tests)
  message(FATAL_ERROR "installed headers speak of the SDK's tests:${about_tests}")
endif()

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
# Every symbol is bound as the libraries load, so one that the installed platform layer keeps local
# fails here, not first when a game calls it.
set(ENV{LD_BIND_NOW} 1)
run(${build}/vesk-consumer)

# The example game, as a game developer builds it: from the installed package alone. It plays a
# whole session in each flavour against the servers installed beside the SDK, which know the test
# player, with the SDK's console switched off in one and sent to a file in the other: its standard
# output holds the game's lines only, nothing reaches standard error, and the file gets all of the
# SDK's console output.
set(servers ${prefix}/bin/vesk-emulator)
if(IS_SYMLINK ${servers} OR NOT EXISTS ${servers})
  message(FATAL_ERROR "the servers are not installed as bin/vesk-emulator")
endif()
# The development keys travel with the prefix, owner-only: the installed servers read them from
# there (never from the build folder), and the package names the store's for a game.
set(keys ${prefix}/share/VeskAPI/dev-keys)
foreach(key store_private.pem passport_private.pem)
  file(READ ${keys}/${key} text LIMIT 64)
  if(NOT text MATCHES "^-----BEGIN PRIVATE KEY-----")
    message(FATAL_ERROR "share/VeskAPI/dev-keys/${key} is not installed")
  endif()
endforeach()
find_program(STAT stat REQUIRED)
execute_process(COMMAND ${STAT} -c "%n %a" ${keys} ${keys}/store_private.pem ${keys}/passport_private.pem
                OUTPUT_VARIABLE modes)
if(NOT modes MATCHES "dev-keys 700\n[^\n]*store_private.pem 600\n[^\n]*passport_private.pem 600\n")
  message(FATAL_ERROR "the installed development keys are not owner-only:\n${modes}")
endif()
set(STORE_KEY ${keys}/store_private.pem)
# A store key of the prefix's own, which the build folder does not have: the games sign with the
# key the package names and the installed servers verify with the one beside them, so every
# purchase below is credited only if both take theirs from the prefix.
find_program(OPENSSL openssl REQUIRED)
run(${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ${STORE_KEY})

# The system's fontconfig loses a few hundred bytes once per process while it reads its
# configuration (the example draws the login page as a picture): a sanitizer build's leak check
# leaves that library out.
file(WRITE ${WORK_DIR}/lsan.supp "leak:libfontconfig.so\n")
set(ENV{LSAN_OPTIONS} "suppressions=${WORK_DIR}/lsan.supp:print_suppressions=0")

# The README's minimal game, from the prefix alone: its guest buys once against the installed
# servers, hears the credit with the shape the README gives, and keeps one grant by the store's
# transaction id.
set(minimal_build ${WORK_DIR}/minimal-game-build)
run(${CMAKE_COMMAND} -S ${MINIMAL_DIR} -B ${minimal_build} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${minimal_build})
execute_process(COMMAND sh ${PLAY_SCRIPT} ${servers} ${STORE_KEY} ${WORK_DIR}/servers-minimal
                        -- ${minimal_build}/vesk-minimal-game --app ${WORK_DIR}/minimal-app
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("minimal game:\n${out}")
if(EXISTS ${WORK_DIR}/minimal-app/granted.txt)
  file(READ ${WORK_DIR}/minimal-app/granted.txt granted)
else()
  set(granted "")
endif()
string(REGEX MATCH "\"transactionId\":\"([0-9]+)\"" told "${out}")
set(told_id "${CMAKE_MATCH_1}")
if(NOT result EQUAL 0
   OR NOT out MATCHES "(^|\n)paid {\"channel\":{\"code\":999,\"msg\":\"\"},\"order\":{\"gameTradeNo\":\"M-1\",\"orderId\":\"\"},\"product\":{[^\n]*\"goods_id\":\"gold_60\"[^\n]*},\"sdk\":{\"code\":0,\"msg\":\"\"}}\n"
   OR told_id STREQUAL "" OR NOT granted STREQUAL "${told_id}\n"
   OR NOT out MATCHES "servers   credited [^\n]*\"transactionId\":\"${told_id}\"")
  message(FATAL_ERROR "the minimal game did not buy, hear and grant one purchase (${result}):\n"
                      "${out}\ngranted: ${granted}\n${err}")
endif()
set(game_build ${WORK_DIR}/example-game-build)
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${game_build} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${game_build})
foreach(region global domestic)
  # The China login answers the servers' captcha page in the real browser.
  set(servers_flags "")
  if(GAME_CAPTCHA AND region STREQUAL "domestic")
    set(servers_flags --captcha)
  endif()
  set(pictures ${WORK_DIR}/pictures-${region})
  file(MAKE_DIRECTORY ${pictures})
  set(console none)
  if(region STREQUAL "global")
    set(console ${WORK_DIR}/sdk-console-${region}.txt)
  endif()
  execute_process(COMMAND sh ${PLAY_SCRIPT} ${servers} ${STORE_KEY} ${WORK_DIR}/servers-${region}
                          ${servers_flags} -- ${game_build}/vesk-example-game
                          --region ${region} --pictures ${pictures} --sdk-console ${console}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("example game, ${region}:\n${out}")
  if(NOT result EQUAL 0 OR NOT out MATCHES "finished  0 failure\\(s\\)" OR out MATCHES "filePath"
     OR NOT out MATCHES "servers   credited")
    message(FATAL_ERROR "the example game did not play its ${region} session (${result}):\n${out}\n${err}")
  endif()
  # Every line of standard output is the game's or its servers'; standard error stays empty.
  string(REGEX REPLACE
         "\n(start-up|login|user|purchase|share|logout|finished|player|page|picture|servers|  got) [^\n]*"
         "" others "\n${out}")
  string(STRIP "${others}" others)
  if(NOT others STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "the SDK wrote to the ${region} game's console (--sdk-console ${console}):\n"
                        "standard output, besides the game's lines:\n${others}\n"
                        "standard error:\n${err}")
  endif()
  # A file holds all of it: the system-log lines of every category logger and the log file's notes.
  if(NOT console STREQUAL "none")
    file(READ ${console} console_text)
    foreach(part "label=DaduDID.Default " "label=DaduDID.Login " "label=DaduDID.Payment "
                 "label=DaduDID.Tracking " "succeeded in creating filePath" "filePath exists")
      string(FIND "${console_text}" "${part}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the ${region} game's SDK console file lacks \"${part}\":\n${console_text}")
      endif()
    endforeach()
  endif()
  set(lines "start-up  onInitNotifierSuccess" "login     onAccountLoginSuccess"
            "purchase  onPaySuccessWithResult" "share     onSocialShareSuccess"
            "logout    (onAccountLogoutSuccess|signed out)")
  # The China player starts on the carrier's page, leaves it for the account page and, when the
  # servers ask, passes the captcha page on the way.
  if(region STREQUAL "domestic")
    list(APPEND lines "player    other ways: done" "player    log in: done")
    if(GAME_CAPTCHA)
      list(APPEND lines "page      WebViewController")
    endif()
  endif()
  foreach(line ${lines})
    if(NOT out MATCHES "${line}")
      message(FATAL_ERROR "the example game's ${region} session lacks \"${line}\":\n${out}")
    endif()
  endforeach()
endforeach()
# The China login went through the account page, which the game drew as a picture.
if(NOT EXISTS ${WORK_DIR}/pictures-domestic/login-page.png)
  message(FATAL_ERROR "the example game drew no picture of the login page")
endif()
