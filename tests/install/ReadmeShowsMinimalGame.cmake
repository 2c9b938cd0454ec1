# The README shows the minimal game that the install test builds and plays: the code block after
# the line "<!-- minimal game: examples/minimal-game/main.cpp -->" is that file, byte for byte.
# Run with cmake -P.
#   SOURCE_DIR  the SDK's source tree
cmake_policy(VERSION 3.22)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is required")
endif()
file(READ ${SOURCE_DIR}/README.md readme)
file(READ ${SOURCE_DIR}/examples/minimal-game/main.cpp game)
set(marker "<!-- minimal game: examples/minimal-game/main.cpp -->\n```cpp\n")
string(FIND "${readme}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no code block after \"${marker}\"")
endif()
string(LENGTH "${marker}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "\n```\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} shown)
if(NOT shown STREQUAL game)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme-minimal-game.cpp "${shown}")
  message(FATAL_ERROR "README.md's minimal game differs from examples/minimal-game/main.cpp "
                      "(the README's block: ${CMAKE_CURRENT_BINARY_DIR}/readme-minimal-game.cpp)")
endif()
