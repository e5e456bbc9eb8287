# Shared build conventions: every library of the tree is declared with
# kv58_library() and its tests with kv58_tests(), so warnings, include paths
# and test labels are the same everywhere.

# Our own code builds with warnings as errors. Third-party headers come in
# through imported targets and are treated as system headers by CMake.
# GCC 12 reports false -Wrestrict and -Wstringop-overflow positives on
# std::string code at -O3, so those two stay warnings in the Release build.
set(KV58_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # clang (the fuzzing build) knows neither option.
  list(APPEND KV58_WARNINGS -Wno-error=restrict -Wno-error=stringop-overflow)
endif()

# Every test runs between the two checks of the temp folder (the fixture
# kv58_tmpdir of scripts/tests): kv58_tests gives the fixture to the tests it
# discovers, and at the end of each folder that declares a library or tests,
# every test added there with add_test gets it too.
function(kv58_tmpdir_fixture_for_folder)
  get_property(deferred DIRECTORY PROPERTY KV58_TMPDIR_FIXTURE)
  if(KV58_BUILD_TESTS AND NOT deferred)
    set_property(DIRECTORY PROPERTY KV58_TMPDIR_FIXTURE TRUE)
    cmake_language(DEFER CALL _kv58_require_tmpdir_fixture)
  endif()
endfunction()
function(_kv58_require_tmpdir_fixture)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests TempFolder.ListedBeforeTheTests TempFolder.UnchangedAfterTheTests)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED kv58_tmpdir)
  endif()
endfunction()

# The engine's libraries (the folders below) put each function and each
# object in a section of its own, so the link drops what nothing calls
# (--gc-sections, set for every executable in the top CMakeLists.txt) and can
# place the functions a query runs next to each other (cmake/HotText.ld).
# The kernel maps a program's code 64 KiB around each page it runs, so code a
# query runs scattered over the whole binary is paged in nearly whole.
set(KV58_SECTIONED_FOLDERS platform/rtl platform/os platform/data db/core db/storage db/query)

# kv58_library(<target> SOURCES <files...> [DEPS <targets...>])
# A static library whose headers are included from the repository root
# ("platform/rtl/Format.h").
function(kv58_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  kv58_tmpdir_fixture_for_folder()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KV58_WARNINGS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder IN_LIST KV58_SECTIONED_FOLDERS)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# kv58_fault_injection(<target>)
# Builds the executable <target> with the file layer's fault point (the
# KV58_FAULT variable and SetFaultRules, platform/os/FileIO.h). Every test
# program has it; the program `kv58mp3man` and the tools never do.
function(kv58_fault_injection target)
  set_target_properties(${target} PROPERTIES KV58_FAULT_INJECTION ON)
endfunction()

# kv58_tests(<target> SOURCES <files...> DEPS <targets...> [LABEL unit|gui|integration])
# One GoogleTest executable per library. Test suites whose name ends in "Slow"
# get the label "slow" and those ending in "Perf" the label "perf"; `make test`
# leaves both out. GUI tests run on Qt's offscreen platform, with one
# application object created by their main() (platform/vcl/testing).
function(kv58_tests target)
  if(NOT KV58_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  kv58_tmpdir_fixture_for_folder()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${KV58_WARNINGS})
  if(ARG_LABEL STREQUAL "gui")
    set(test_main kv58_gui_test_main)
  else()
    set(test_main GTest::gtest_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kv58_testing GTest::gtest GTest::gmock ${test_main})
  kv58_fault_injection(${target})
  # The source tree reaches tests through the environment, not the compile
  # line, so test objects stay shareable in ccache between checkouts. Tests
  # run in their executable's build folder. (Only one variable: CMake 3.25
  # splits a list-valued ENVIRONMENT of discovered tests into wrong pairs.)
  # Parameterised tests are named as GoogleTest names them (NO_PRETTY_VALUES),
  # so a suite's name generator gives short readable names, never a printed
  # value or a byte dump.
  set(env KV58_SOURCE_DIR=${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    TEST_FILTER "-*Slow.*:*Perf.*"
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${env}" TIMEOUT 300 FIXTURES_REQUIRED kv58_tmpdir)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    TEST_FILTER "*Slow.*"
    PROPERTIES LABELS "slow" ENVIRONMENT "${env}" TIMEOUT 3600 FIXTURES_REQUIRED kv58_tmpdir)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    TEST_FILTER "*Perf.*"
    PROPERTIES LABELS "perf" ENVIRONMENT "${env}" TIMEOUT 3600 FIXTURES_REQUIRED kv58_tmpdir)
endfunction()
