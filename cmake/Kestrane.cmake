# Helpers shared by every folder's CMakeLists.txt.
#
#   kestrane_library(NAME [MODULES <stems>...] [HEADERS <names>...] DEPS <targets>...)
#     A static library kestrane_<NAME> from every .cpp in the calling folder, with
#     src/ on the include path (headers are included as "folder/module.h").
#     The alias kestrane::<NAME> is what other folders link. Where one folder holds two
#     libraries, the first names its modules (MODULES: each stem's .cpp and .h, HEADERS:
#     header-only files) and the second takes the rest of the folder.
#     Every library's quoted includes are checked when it is built: a header that belongs
#     to a library it does not depend on (directly or through others) fails the build, so
#     the folders' order stays what the DEPS state.
#
#   kestrane_umbrella(NAME DEPS <targets>...)
#     An interface library kestrane::<NAME> that only links the given libraries, for
#     callers that use a subsystem as a whole.
#
#   kestrane_check_includes()
#     Called once, after every folder is added: writes what the include check reads and
#     fails the configuration on a cycle among the libraries, or where a library of one
#     folder lies between two libraries of another (the folders would hide the order).
#
#   kestrane_test(NAME LABEL unit|integration|gui SOURCES <files>... DEPS <targets>...
#                 [TIMEOUT seconds] [ENVIRONMENT NAME=VALUE...])
#     A GoogleTest program registered with CTest, its tests discovered when CTest runs.
#     The target kestrane_<LABEL>_tests builds every test program of that label. One whose
#     DEPS reach the terminal sessions links kestrane_terminal_reapers, which waits for
#     their reapers after the last test.
#
#   kestrane_test_support(NAME SOURCES <files>... DEPS <targets>...)
#     A static library of helpers that several test programs share (fixtures, harnesses),
#     compiled once and named in those programs' DEPS.
#
#   kestrane_check_webrtc_settle()
#     Called once, after every program is declared: fails the configuration, naming each,
#     where a test or benchmark program links the WebRTC stack (kestrane_remote_webrtc,
#     directly or through any target it links, whatever declared the program or its links)
#     but not the piece that settles the stack at the program's end: kestrane_webrtc_settle
#     (a test's; kestrane_test links it where its DEPS reach the stack) or
#     kestrane_bench_settled_main (a benchmark's main).

set(KESTRANE_PROGRAM_LIBRARIES "" CACHE INTERNAL "")
# Most of a source's compile time goes to the headers it shares with its neighbours (the
# record codecs above all), so a cold build compiles each target's sources a batch at a
# time: far less work in all, at the cost of recompiling a whole batch on an edit. Sixteen
# sources to a batch took a third less time than two batches of eight.
option(KESTRANE_UNITY_BUILD "Compile each target's sources in batches (quicker cold builds)" OFF)
# In a batch a header one source includes serves the sources after it, so a source that does
# not include what it uses compiles there and fails alone. Batching only the test programs
# (and their support libraries) keeps the program's libraries compiled source by source, as
# every build without batches (scripts/run's) compiles them, at a fraction of the time
# batches save.
option(KESTRANE_UNITY_BUILD_TESTS "Compile only the tests' sources in batches, the program's each alone" OFF)
set(KESTRANE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch when KESTRANE_UNITY_BUILD is on")
# _kestrane_batch(TARGET library|test): batches TARGET's sources where this tree asks for it.
function(_kestrane_batch target kind)
  if(KESTRANE_UNITY_BUILD OR (KESTRANE_UNITY_BUILD_TESTS AND kind STREQUAL "test"))
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRANE_UNITY_BATCH_SIZE})
    # In a batch every source but the batch's own file counts as a header to gcc, which then
    # warns of each template member whose type lives in a source's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
# Which test labels this build tree registers; the sanitizer tree asks for unit tests only
# so it compiles no more than it runs.
set(KESTRANE_TEST_LABELS "unit;integration;gui" CACHE STRING "Test labels to build")
# The unit tests of headless folders also run in the sanitizer tree; a tree that leaves
# them to it builds and runs only the unit tests of the folders that draw.
option(KESTRANE_HEADLESS_UNIT_TESTS "Build the unit tests of folders that do not draw" ON)

function(kestrane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;MODULES;HEADERS" ${ARGN})
  get_directory_property(claimed KESTRANE_CLAIMED_FILES)
  if(ARG_MODULES)
    set(sources "")
    set(owned "")
    foreach(stem IN LISTS ARG_MODULES)
      foreach(ext IN ITEMS cpp h)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.${ext}")
          list(APPEND owned "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.${ext}")
        endif()
      endforeach()
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp")
        list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp")
      endif()
    endforeach()
    foreach(header IN LISTS ARG_HEADERS)
      list(APPEND owned "${CMAKE_CURRENT_SOURCE_DIR}/${header}")
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    if(claimed)
      list(REMOVE_ITEM sources ${claimed})
      list(REMOVE_ITEM headers ${claimed})
    endif()
    set(owned ${sources} ${headers})
  endif()
  set_property(DIRECTORY APPEND PROPERTY KESTRANE_CLAIMED_FILES ${owned})
  add_library(kestrane_${name} STATIC ${sources})
  add_library(kestrane::${name} ALIAS kestrane_${name})
  _kestrane_batch(kestrane_${name} library)
  # A tree built unoptimised for compile speed keeps these libraries' own flags: the soak
  # tests over them run thousands of commands and are slow without them.
  if(name IN_LIST KESTRANE_OPTIMIZED_LIBRARIES)
    target_compile_options(kestrane_${name} PRIVATE ${KESTRANE_OPTIMIZED_FLAGS})
  endif()
  target_include_directories(kestrane_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(kestrane_${name} PUBLIC ${ARG_DEPS} fmt::fmt Threads::Threads)
  set(KESTRANE_PROGRAM_LIBRARIES ${KESTRANE_PROGRAM_LIBRARIES} kestrane::${name} CACHE INTERNAL "")
  _kestrane_register(${name} "${owned}" "${ARG_DEPS}")
  set_property(GLOBAL PROPERTY KESTRANE_LIBRARY_${name}_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(kestrane_${name} kestrane_${name}_includes)
endfunction()

function(kestrane_umbrella name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(kestrane_${name} INTERFACE)
  add_library(kestrane::${name} ALIAS kestrane_${name})
  target_link_libraries(kestrane_${name} INTERFACE ${ARG_DEPS})
  _kestrane_register(${name} "" "${ARG_DEPS}")
endfunction()

# The include check's records: each library's files and its direct kestrane libraries.
function(_kestrane_register name owned deps)
  set(direct "")
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^kestrane::(.+)$")
      list(APPEND direct "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KESTRANE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY KESTRANE_LIBRARY_${name}_FILES "${owned}")
  set_property(GLOBAL PROPERTY KESTRANE_LIBRARY_${name}_DEPS "${direct}")
  if(owned)
    set(dir "${CMAKE_BINARY_DIR}/include-check")
    add_custom_command(OUTPUT "${dir}/${name}.stamp"
      COMMAND "${CMAKE_COMMAND}" -DLIBRARY=${name} -DDIR=${dir} -P "${KESTRANE_INCLUDE_CHECK}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${dir}/${name}.stamp"
      DEPENDS ${owned} "${dir}/owners.cmake" "${dir}/${name}.cmake" "${KESTRANE_INCLUDE_CHECK}"
      COMMENT "Checking the includes of kestrane_${name}"
      VERBATIM)
    add_custom_target(kestrane_${name}_includes DEPENDS "${dir}/${name}.stamp")
  endif()
endfunction()

set(KESTRANE_INCLUDE_CHECK "${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake")

function(_kestrane_closure name out visiting)
  if(name IN_LIST visiting)
    list(APPEND visiting ${name})
    string(REPLACE ";" " -> " path "${visiting}")
    message(FATAL_ERROR "The libraries depend on each other in a cycle: ${path}")
  endif()
  get_property(done GLOBAL PROPERTY KESTRANE_CLOSURE_${name} SET)
  if(done)
    get_property(result GLOBAL PROPERTY KESTRANE_CLOSURE_${name})
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  list(APPEND visiting ${name})
  get_property(direct GLOBAL PROPERTY KESTRANE_LIBRARY_${name}_DEPS)
  set(result "")
  foreach(dep IN LISTS direct)
    _kestrane_closure(${dep} sub "${visiting}")
    list(APPEND result ${dep} ${sub})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY KESTRANE_CLOSURE_${name} "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kestrane_check_includes)
  set(dir "${CMAKE_BINARY_DIR}/include-check")
  get_property(libraries GLOBAL PROPERTY KESTRANE_LIBRARIES)
  set(owners "")
  foreach(name IN LISTS libraries)
    _kestrane_closure(${name} closure "")
    get_property(files GLOBAL PROPERTY KESTRANE_LIBRARY_${name}_FILES)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}/src" "${file}")
      if(file MATCHES "\\.h$")
        string(APPEND owners "set(\"owner/${relative}\" ${name})\n")
      endif()
    endforeach()
    if(files)
      file(CONFIGURE OUTPUT "${dir}/${name}.cmake"
        CONTENT "set(files \"${files}\")\nset(allowed \"${name};${closure}\")\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT "${dir}/owners.cmake" CONTENT "${owners}")
  _kestrane_check_folders("${libraries}")
endfunction()

# Two libraries of one folder are neighbours in the libraries' order: no library of
# another folder uses the one below and is used by the one above.
function(_kestrane_check_folders libraries)
  set(failures "")
  foreach(upper IN LISTS libraries)
    get_property(folder GLOBAL PROPERTY KESTRANE_LIBRARY_${upper}_FOLDER)
    if(NOT folder)
      continue()
    endif()
    get_property(closure GLOBAL PROPERTY KESTRANE_CLOSURE_${upper})
    foreach(lower IN LISTS closure)
      get_property(lower_folder GLOBAL PROPERTY KESTRANE_LIBRARY_${lower}_FOLDER)
      if(NOT lower_folder STREQUAL folder)
        continue()
      endif()
      foreach(between IN LISTS closure)
        get_property(between_folder GLOBAL PROPERTY KESTRANE_LIBRARY_${between}_FOLDER)
        if(NOT between_folder OR between_folder STREQUAL folder)
          continue()
        endif()
        get_property(between_closure GLOBAL PROPERTY KESTRANE_CLOSURE_${between})
        if(lower IN_LIST between_closure)
          file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${folder}")
          string(APPEND failures "\n  ${relative} holds kestrane_${lower} and kestrane_${upper}, but kestrane_${between} lies between them")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(failures)
    message(FATAL_ERROR "A folder's libraries are not neighbours in the libraries' order:${failures}")
  endif()
endfunction()

# Test code is compiled for quick builds rather than speed: the libraries under test keep
# the tree's optimisation, and line tables are enough for a failure's stack. Tests build
# records with designated initializers that leave the other fields at their defaults.
set(_kestrane_test_debug -g1)
if(NOT KESTRANE_DEBUG_INFO)
  set(_kestrane_test_debug -g0)
endif()
set(KESTRANE_TEST_COMPILE_OPTIONS -O0 ${_kestrane_test_debug} -Wno-missing-field-initializers)

foreach(label IN ITEMS unit integration gui)
  add_custom_target(kestrane_${label}_tests)
endforeach()

function(kestrane_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  _kestrane_batch(${name} test)
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${KESTRANE_TEST_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    KESTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KESTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# Whether any of TARGETS (link items: targets, aliases, or what is no target) is the target
# WANTED or links it, directly or through others.
function(_kestrane_links targets wanted out)
  set(${out} FALSE PARENT_SCOPE)
  _kestrane_resolve("${wanted}" wanted)
  foreach(t IN LISTS targets)
    if(NOT TARGET "${t}")
      continue()
    endif()
    _kestrane_resolve("${t}" t)
    _kestrane_link_closure(${t} closure)
    if(t STREQUAL wanted OR wanted IN_LIST closure)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The target an alias names (NAME itself otherwise).
function(_kestrane_resolve name out)
  get_target_property(aliased ${name} ALIASED_TARGET)
  if(aliased)
    set(name "${aliased}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The targets TARGET links itself: its link items, and those it passes on to what links
# it, that name targets (aliases resolved; a static library's private ones come as
# $<LINK_ONLY:...>, and a link added from another folder between ::@ markers).
function(_kestrane_link_items target out)
  set(items "")
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(linked)
      list(APPEND items ${linked})
    endif()
  endif()
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  if(passed)
    list(APPEND items ${passed})
  endif()
  set(targets "")
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item MATCHES "^::@" OR item MATCHES "\\$<" OR NOT TARGET "${item}")
      continue()
    endif()
    _kestrane_resolve("${item}" item)
    list(APPEND targets "${item}")
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# Every target TARGET links, directly or through others. Kept per target once worked out,
# until the next generation (a link may be added to a target after it was asked about).
set_property(GLOBAL PROPERTY KESTRANE_LINK_GENERATION 0)
function(_kestrane_link_closure target out)
  get_property(generation GLOBAL PROPERTY KESTRANE_LINK_GENERATION)
  set(kept KESTRANE_LINK_CLOSURE_${generation}_${target})
  get_property(done GLOBAL PROPERTY ${kept} SET)
  if(done)
    get_property(result GLOBAL PROPERTY ${kept})
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  # Static libraries may link each other in a cycle: a target met again adds nothing more.
  set_property(GLOBAL PROPERTY ${kept} "")
  _kestrane_link_items(${target} result)
  foreach(item IN LISTS result)
    _kestrane_link_closure(${item} below)
    list(APPEND result ${below})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY ${kept} "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Whether any of the targets links the drawing library: a test that does is built only
# where the window is.
function(_kestrane_draws targets out)
  _kestrane_links("${targets}" kestrane_ui draws)
  set(${out} ${draws} PARENT_SCOPE)
endfunction()

# kestrane_test(NAME [LABEL unit|integration|gui] [TIMEOUT s] SOURCES ... DEPS ...
#   [ENVIRONMENT ...] [SLOW gtest-pattern... SLOW_TIMEOUT s] [BATCH n])
# SLOW names the tests (gtest filter patterns) that get SLOW_TIMEOUT instead of TIMEOUT, so
# that one program can hold tests of different bounds; BATCH sets its unity batch size.
function(kestrane_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;SLOW_TIMEOUT;BATCH" "SOURCES;DEPS;ENVIRONMENT;SLOW" ${ARGN})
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
  # (tests/gui is left out of the sanitizer tree, so its unit tests stay here.)
  get_filename_component(test_folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(ARG_LABEL STREQUAL "unit" AND NOT KESTRANE_HEADLESS_UNIT_TESTS AND NOT test_folder STREQUAL "gui")
    _kestrane_draws("${ARG_DEPS}" draws)
    if(NOT draws)
      set(exclude EXCLUDE_FROM_ALL)
    endif()
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  _kestrane_batch(${name} test)
  if((KESTRANE_UNITY_BUILD OR KESTRANE_UNITY_BUILD_TESTS) AND ARG_BATCH)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  endif()
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A program that can start the WebRTC stack settles it before it returns.
  if(TARGET kestrane_webrtc_settle)
    _kestrane_links("${ARG_DEPS}" kestrane_remote_webrtc starts_webrtc)
    if(starts_webrtc)
      target_link_libraries(${name} PRIVATE kestrane_webrtc_settle)
    endif()
  endif()
  # A program that can start terminal sessions waits for their reapers before it returns.
  if(TARGET kestrane_terminal_reapers)
    _kestrane_links("${ARG_DEPS}" kestrane_terminal starts_terminals)
    if(starts_terminals)
      target_link_libraries(${name} PRIVATE kestrane_terminal_reapers)
    endif()
  endif()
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
  if(NOT ARG_SLOW)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    list(JOIN ARG_SLOW ":" slow)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${slow}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${slow}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_SLOW_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  # Until the program is built its tests are one entry, <name>_NOT_BUILT, which CMake gives
  # no label. With its program's label a run by label fails on a program that was not
  # built instead of passing without it, and scripts/check-trees can compare the trees'
  # tests before building them. (Once built, the entry is gone and this sets nothing.)
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_label.cmake")
  file(CONFIGURE OUTPUT "${label_file}" CONTENT "set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS ${ARG_LABEL})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()

# The executables declared in DIR and the folders under it.
function(_kestrane_programs dir out)
  set(result "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND result ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _kestrane_programs("${subdirectory}" below)
    list(APPEND result ${below})
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kestrane_check_webrtc_settle)
  if(NOT TARGET kestrane_remote_webrtc)
    return()
  endif()
  # The links as they stand now, not as they stood when a program was declared.
  get_property(generation GLOBAL PROPERTY KESTRANE_LINK_GENERATION)
  math(EXPR generation "${generation} + 1")
  set_property(GLOBAL PROPERTY KESTRANE_LINK_GENERATION ${generation})
  set(unsettled "")
  _kestrane_programs("${CMAKE_SOURCE_DIR}" programs)
  foreach(program IN LISTS programs)
    _kestrane_links(${program} kestrane_remote_webrtc starts_webrtc)
    if(NOT starts_webrtc)
      continue()
    endif()
    # Only a test or a benchmark program is asked: the window program settles the stack in
    # its main, and a fuzz target never starts it.
    set(asked FALSE)
    foreach(framework IN ITEMS GTest::gtest benchmark::benchmark)
      if(TARGET ${framework})
        _kestrane_links(${program} ${framework} links_framework)
        if(links_framework)
          set(asked TRUE)
        endif()
      endif()
    endforeach()
    if(NOT asked)
      continue()
    endif()
    # The settle's pieces are object libraries (an environment that registers itself, a
    # main), whose objects only a program that links them itself takes.
    _kestrane_link_items(${program} direct)
    if(kestrane_webrtc_settle IN_LIST direct OR kestrane_bench_settled_main IN_LIST direct)
      continue()
    endif()
    get_target_property(folder ${program} SOURCE_DIR)
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${folder}")
    string(APPEND unsettled "\n  ${program} (${folder})")
  endforeach()
  if(unsettled)
    message(FATAL_ERROR "These test or benchmark programs link the WebRTC stack but not its settle at the "
      "program's end (a test program links kestrane_webrtc_settle, a benchmark kestrane_bench_settled_main):"
      "${unsettled}")
  endif()
endfunction()
