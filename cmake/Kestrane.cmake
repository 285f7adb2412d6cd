# Helpers shared by every folder's CMakeLists.txt.
#
#   kestrane_library(NAME DEPS <targets>...)
#     A static library kestrane_<NAME> from every .cpp in the calling folder, with
#     src/ on the include path (headers are included as "folder/module.h").
#     The alias kestrane::<NAME> is what other folders link.
#
#   kestrane_test(NAME LABEL unit|integration|gui SOURCES <files>... DEPS <targets>...
#                 [TIMEOUT seconds] [ENVIRONMENT NAME=VALUE...])
#     A GoogleTest program registered with CTest, its tests discovered when CTest runs.
#     The target kestrane_<LABEL>_tests builds every test program of that label.
#
#   kestrane_test_support(NAME SOURCES <files>... DEPS <targets>...)
#     A static library of helpers that several test programs share (fixtures, harnesses),
#     compiled once and named in those programs' DEPS.

set(KESTRANE_PROGRAM_LIBRARIES "" CACHE INTERNAL "")
# Which test labels this build tree registers; the sanitizer tree asks for unit tests only
# so it compiles no more than it runs.
set(KESTRANE_TEST_LABELS "unit;integration;gui" CACHE STRING "Test labels to build")

function(kestrane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(kestrane_${name} STATIC ${sources})
  add_library(kestrane::${name} ALIAS kestrane_${name})
  target_include_directories(kestrane_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(kestrane_${name} PUBLIC ${ARG_DEPS} fmt::fmt Threads::Threads)
  set(KESTRANE_PROGRAM_LIBRARIES ${KESTRANE_PROGRAM_LIBRARIES} kestrane::${name} CACHE INTERNAL "")
endfunction()

# Test code is compiled for quick builds rather than speed: the libraries under test keep
# the tree's optimisation, and line tables are enough for a failure's stack. Tests build
# records with designated initializers that leave the other fields at their defaults.
set(KESTRANE_TEST_COMPILE_OPTIONS -O0 -g1 -Wno-missing-field-initializers)

foreach(label IN ITEMS unit integration gui)
  add_custom_target(kestrane_${label}_tests)
endforeach()

function(kestrane_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${KESTRANE_TEST_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KESTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

function(kestrane_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # A test of a label this tree does not run is still declared (so folders can set its
  # properties) but is neither built by default nor registered.
  set(exclude "")
  if(NOT ARG_LABEL IN_LIST KESTRANE_TEST_LABELS)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KESTRANE_TEST_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KESTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(exclude)
    return()
  endif()
  if(TARGET kestrane_${ARG_LABEL}_tests)
    add_dependencies(kestrane_${ARG_LABEL}_tests ${name})
  endif()
  # Each window test program gets an X server of its own, so they can run side by side.
  if(ARG_LABEL STREQUAL "gui")
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/gui/with-display.sh")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
