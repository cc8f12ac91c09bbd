# Helpers shared by every folder's CMakeLists.txt.

# tarnwick_library(<name> SOURCES ... [DEPS ...] [SYSTEM ...])
# One static library per folder; DEPS are other tarnwick libraries or system targets.
function(tarnwick_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Every test program parses GoogleTest and the standard library's common headers once, from one
# precompiled header built by a small program of its own (so its flags are a test program's flags).
function(tarnwick_test_precompiled_headers name)
  if(NOT TARGET tarnwick_test_pch)
    add_executable(tarnwick_test_pch ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
    target_link_libraries(tarnwick_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(tarnwick_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <functional> <map> <memory> <string> <vector>)
    if(NOT TARNWICK_SANITIZE STREQUAL "thread")
      target_link_options(tarnwick_test_pch PRIVATE -no-pie)
    endif()
  endif()
  target_precompile_headers(${name} REUSE_FROM tarnwick_test_pch)
endfunction()

# tarnwick_test(<name> SOURCES ... LIBS ... LABELS unit|media|display|slow|threads ...)
# A GoogleTest executable; each test case becomes one CTest test carrying the labels.
function(tarnwick_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  tarnwick_test_precompiled_headers(${name})
  # Every test case runs in a process of its own: a position-dependent test program starts
  # without millions of load-time relocations (about half a second less under AddressSanitizer).
  # ThreadSanitizer's shadow memory layout wants position-independent programs, so its tree keeps them.
  if(NOT TARNWICK_SANITIZE STREQUAL "thread")
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Test discovery flattens a property list once more, so several labels would lose all but the first.
  # They travel as one label joined by "+"; ctest -L matches labels as regular expressions, so
  # "ctest -L threads" still selects a test labelled "unit+threads".
  list(JOIN ARG_LABELS "+" labels)
  # Display tests share one X server (its pointer, keyboard focus and selections): one at a time.
  set(lock "")
  if("display" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK x_display)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ${lock})
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(tarnwick_threads_tests ${name})
  endif()
endfunction()

# tarnwick_window_definitions(<target> <definition file> ...)
# Embeds each window definition's text into <target>; forms find it by their
# class name at run time. The generated sources are rebuilt when a file changes.
function(tarnwick_window_definitions target)
  foreach(file IN LISTS ARGN)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(stem ${file} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/window_definitions/${stem}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedDefinition.cmake
      DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedDefinition.cmake ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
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
