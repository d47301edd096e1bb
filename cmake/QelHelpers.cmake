# Shared build helpers: the warnings target, sanitizer flags and the
# per-folder library and test definitions.

add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2
  $<$<BOOL:${QEL_WERROR}>:-Werror>)

if(QEL_SANITIZE)
  string(REPLACE ";" "," _qel_san "${QEL_SANITIZE}")
  add_compile_options(-fsanitize=${_qel_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=${_qel_san})
endif()

# Source positions recorded by exceptions read "../../source/<folder>/<file>"
# (shortened to "<folder>/<file>" in messages) and "<folder>/<file>" outside
# source/, never the absolute build machine path.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/source/=../../source/)
# A compiler cache may pass sources relative to a build folder two levels
# down (build/<tree>); map those the same way (the last matching rule wins).
add_compile_options(-fmacro-prefix-map=../../=
                    -fmacro-prefix-map=../../source/=../../source/)

set(QEL_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR})

# qel_add_library(<target> <folder> [DEPS <targets...>] [EXCLUDE <subfolders...>])
# One static library per layout folder; every .cpp below the folder belongs
# to it (except below the EXCLUDEd subfolders, which are libraries of their
# own), so adding a unit is adding its files.
function(qel_add_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c)
  foreach(_ex ${ARG_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/${_ex}/")
  endforeach()
  if(NOT _srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QEL_INCLUDE_DIRS})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${QEL_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE qel_warnings)
endfunction()

# The shared third-party test data sits beside the checkout (../shared), or
# beside the folder of worktrees when the checkout is a worktree in a
# subfolder (../../shared). Tests that need it skip when it is absent.
set(QEL_SHARED_TESTDATA ${CMAKE_SOURCE_DIR}/../shared/testdata)
if(NOT EXISTS ${QEL_SHARED_TESTDATA} AND EXISTS ${CMAKE_SOURCE_DIR}/../../shared/testdata)
  get_filename_component(QEL_SHARED_TESTDATA ${CMAKE_SOURCE_DIR}/../../shared/testdata ABSOLUTE)
endif()

# qel_add_tests(<target> <folder> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest binary per library, each case registered with ctest. The
# label "tsan" marks suites that `make test-tsan` runs under ThreadSanitizer.
function(qel_add_tests target folder)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} qel_test_support GTest::gtest GTest::gtest_main GTest::gmock qel_warnings)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder}
    # One variable per property: the discovery step splits list values, which
    # would push every later property out of place.
    PROPERTIES ENVIRONMENT "QEL_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
               ENVIRONMENT_MODIFICATION "QEL_SHARED_DATA=set:${QEL_SHARED_TESTDATA}"
               LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(qel_tsan_tests ${target})
  endif()
endfunction()

# Fuzz builds instrument every library for libFuzzer's coverage.
if(QEL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
