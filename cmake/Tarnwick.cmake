# Helpers shared by every folder's CMakeLists.txt.

# The standard library's headers that precompiled headers (libraries' and tests') begin with.
set(TARNWICK_PCH_STD_HEADERS <algorithm> <functional> <map> <memory> <string> <vector>)

# tarnwick_library(<name> SOURCES ... [DEPS ...] [PCH <header of the tree> ...])
# One static library per folder; DEPS are other tarnwick libraries or system targets.
# PCH: a library whose sources nearly all include the same heavy headers of the tree
# (the window layer, the skin's data) parses them once, with the standard library's
# common headers, instead of once per source.
# With TARNWICK_UNITY (the default) a library compiles its sources eight to a unit, as the larger
# test programs do: the headers and the templates every source instantiates are compiled once per
# eight sources, which makes a whole build of the tree about half as long. A source's file-local
# helpers therefore keep names of their own (a unit is one scope for them); a source that cannot
# share a unit sets SKIP_UNITY_BUILD_INCLUSION.
option(TARNWICK_UNITY "Compile each library's sources eight to a unit" ON)
function(tarnwick_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(TARNWICK_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PCH)
    set(headers ${TARNWICK_PCH_STD_HEADERS})
    foreach(header IN LISTS ARG_PCH)
      list(APPEND headers "<${header}>")
    endforeach()
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
endfunction()

# tarnwick_generate(<generator> <comment> OUTPUTS <file> ... [ARGS <argument> ...])
# Runs a program the build made to write source or data files (leak checks off
# in sanitized builds: a generator frees nothing on its way out).
function(tarnwick_generate generator comment)
  cmake_parse_arguments(ARG "" "" "OUTPUTS;ARGS" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${generator}> ${ARG_ARGS}
    DEPENDS ${generator}
    COMMENT "${comment}")
endfunction()

# tarnwick_loader_name(<variable> <library> [<folder hint> ...])
# The name the run-time loader knows a system library by (libfoo.so.N), for a
# library opened by name at its first use instead of linked: only its headers
# are used at build time.
function(tarnwick_loader_name variable library)
  find_library(file_${library} ${library} HINTS ${ARGN} REQUIRED)
  get_filename_component(real ${file_${library}} REALPATH)
  get_filename_component(name ${real} NAME)
  string(REGEX MATCH "^lib${library}\\.so\\.[0-9]+" soname ${name})
  if(NOT soname)
    message(FATAL_ERROR "cannot tell the loader's name of ${real}")
  endif()
  set(${variable} ${soname} PARENT_SCOPE)
endfunction()

# GoogleTest and the standard library's common headers, parsed once for every test program.
set(TARNWICK_TEST_PCH_HEADERS <gtest/gtest.h> ${TARNWICK_PCH_STD_HEADERS})

# tarnwick_test_precompiled_headers(<name> [<header of the tree> ...])
# Without headers of the tree, the program reuses one precompiled header of the common headers,
# built by a small program of its own (so its flags are a test program's flags). A program of many
# sources that nearly all include the same heavy headers of the tree (the window layer, the skin
# library) names them: it precompiles them with the common headers in a header of its own.
function(tarnwick_test_precompiled_headers name)
  if(ARGN)
    set(headers ${TARNWICK_TEST_PCH_HEADERS})
    foreach(header IN LISTS ARGN)
      list(APPEND headers "<${header}>")
    endforeach()
    target_precompile_headers(${name} PRIVATE ${headers})
    return()
  endif()
  if(NOT TARGET tarnwick_test_pch)
    add_executable(tarnwick_test_pch ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
    target_link_libraries(tarnwick_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(tarnwick_test_pch PRIVATE ${TARNWICK_TEST_PCH_HEADERS})
    if(NOT TARNWICK_SANITIZE STREQUAL "thread")
      target_link_options(tarnwick_test_pch PRIVATE -no-pie)
    endif()
  endif()
  target_precompile_headers(${name} REUSE_FROM tarnwick_test_pch)
endfunction()

# tarnwick_test(<name> SOURCES ... LIBS ... LABELS unit|media|display|slow|threads ... [TIMEOUT s]
#               [PCH <header of the tree> ...] [UNITY] [CASES <suite> ...])
# A GoogleTest executable; each of its test suites becomes one CTest test carrying the labels
# (cmake/TestSuites.cmake), which runs the suite's cases in one process. A test program starts in
# a fraction of a second, but for over a thousand cases of a few milliseconds each that start was
# most of the suite's time. CASES: suites whose cases are long enough that each is a test of its own
# ("Suite"), single cases that need a process of their own ("Suite.Case"), and suites too long for
# one entry whose cases are too many or too short for an entry each, run in N shares ("Suite:N").
# TIMEOUT: seconds a case (default 900); a suite gets that for each of its cases. The bound is
# there to end a hang, not to time a case: a case of a minute on a quiet machine takes several
# times that while every processor is taken by the others.
# PCH: see tarnwick_test_precompiled_headers.
# UNITY: a program of many sources compiles them eight to a unit, so the code that every source
# instantiates (GoogleTest's and the library's templates and inline functions) is made once per
# eight; its sources keep their helpers apart by name (a unit is one scope for them).
function(tarnwick_test name)
  cmake_parse_arguments(ARG "UNITY" "TIMEOUT" "SOURCES;LIBS;LABELS;PCH;CASES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT TARGET tarnwick_test_main)
    # The reasons to skip that a run under CI=true accepts (TARNWICK_ACCEPTED_SKIPS, set in
    # tests/CMakeLists.txt) and the folder that collects the names of skipped cases.
    set(accepted "")
    foreach(reason IN LISTS TARNWICK_ACCEPTED_SKIPS)
      string(REPLACE "\\" "\\\\" reason "${reason}")
      string(REPLACE "\"" "\\\"" reason "${reason}")
      string(APPEND accepted "\"${reason}\", ")
    endforeach()
    set(skipped_dir "${PROJECT_BINARY_DIR}/skipped-tests")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test_main/tarnwick_test_main_config.h CONTENT
"#pragma once
inline constexpr const char* kAcceptedSkips[] = {@accepted@\"\"};
inline constexpr const char* kSkippedDir = \"@skipped_dir@\";
" @ONLY)
    add_library(tarnwick_test_main STATIC ${PROJECT_SOURCE_DIR}/cmake/TestMain.cpp)
    target_include_directories(tarnwick_test_main PRIVATE ${PROJECT_BINARY_DIR}/test_main)
    target_link_libraries(tarnwick_test_main PUBLIC GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest tarnwick_test_main Threads::Threads)
  tarnwick_test_precompiled_headers(${name} ${ARG_PCH})
  if(ARG_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Fixtures in a source's anonymous namespace are seen from the unit that includes it.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # A position-dependent test program starts without millions of load-time relocations
  # (about half a second less under AddressSanitizer).
  # ThreadSanitizer's shadow memory layout wants position-independent programs, so its tree keeps them.
  if(NOT TARNWICK_SANITIZE STREQUAL "thread")
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  # Display tests share one X server (its pointer, keyboard focus and selections): one at a time.
  set(lock "")
  if("display" IN_LIST ARG_LABELS)
    set(lock x_display)
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(tarnwick_program [==[$<TARGET_FILE:${name}>]==])
set(tarnwick_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(tarnwick_labels [==[${ARG_LABELS}]==])
set(tarnwick_timeout ${ARG_TIMEOUT})
set(tarnwick_lock [==[${lock}]==])
set(tarnwick_cases [==[${ARG_CASES}]==])
set(tarnwick_list [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(tarnwick_threads_tests ${name})
  endif()
endfunction()

# tarnwick_window_definitions(<target> <definition file> ...)
# Embeds each window definition's text into <target>; forms find it by their
# class name at run time. EmbedDefinition, built first, stores the text's long
# runs of binary data as bytes rather than digits. The generated sources are
# rebuilt when a file changes.
function(tarnwick_window_definitions target)
  if(NOT TARGET EmbedDefinition)
    add_executable(EmbedDefinition ${PROJECT_SOURCE_DIR}/cmake/EmbedDefinition.cpp)
  endif()
  foreach(file IN LISTS ARGN)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(stem ${file} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/window_definitions/${stem}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/window_definitions
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:EmbedDefinition> ${abs} ${out}
      DEPENDS ${abs} EmbedDefinition
      COMMENT "Embedding window definition ${stem}")
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()

# tarnwick_resources(<target> <file> ...)
# Embeds each file into <target> as a resource of the program's module, named
# after the file without its extension (a cursor file, .cur, as a cursor; any
# other file as raw data); LoadCursorW and FindResourceW find them at run time.
# A library's resources reach every program that links the library.
function(tarnwick_resources target)
  foreach(file IN LISTS ARGN)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(stem ${file} NAME_WE)
    get_filename_component(ext ${file} LAST_EXT)
    string(TOLOWER "${ext}" ext)
    if(ext STREQUAL ".cur")
      set(type RT_GROUP_CURSOR)
    else()
      set(type RT_RCDATA)
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/resources/${stem}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DNAME=${stem} -DTYPE=${type}
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResource.cmake
      DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedResource.cmake ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
      COMMENT "Embedding resource ${stem}")
    target_sources(${target} PRIVATE ${out})
    target_link_options(${target} INTERFACE "LINKER:--undefined=TarnwickResource_${stem}")
  endforeach()
endfunction()
