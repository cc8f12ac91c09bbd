# Run by ctest (through the test folder's TEST_INCLUDE_FILES) before it runs a test program's
# tests: lists the program's tests (--gtest_list_tests, again only when the program is newer
# than the list kept beside it) and adds one ctest entry per test suite, which runs the suite's
# cases in one process. A case of a suite named in tarnwick_cases gets an entry of its own: those
# are the long cases (a database killed at each of its writes) that ctest can spread over the
# processors. A case named in tarnwick_cases as "Suite.Case" gets an entry of its own too (one that
# needs a process of its own), and its suite's entry leaves it out. A suite named as "Suite:N" runs
# in N entries, each a share of its cases. The include file that
# tarnwick_test writes sets the variables read here.
#   tarnwick_program, tarnwick_workdir, tarnwick_labels, tarnwick_timeout, tarnwick_lock,
#   tarnwick_cases, tarnwick_list

if(NOT EXISTS "${tarnwick_program}")
  get_filename_component(missing "${tarnwick_program}" NAME)
  add_test("${missing}_NOT_BUILT" "${missing}_NOT_BUILT")
  return()
endif()

# ctest reports an entry as skipped by its exit code (cmake/TestMain.cpp): a pattern matched in
# the output of several cases would report a suite skipped when one of its cases skipped and
# another failed.
# Without a record of earlier runs, ctest starts the entries of higher cost first.
# A shard of a suite (SHARD index total) runs every total-th of the filter's cases, from the
# index-th on (GoogleTest's sharding, through its environment variables).
function(tarnwick_add_entry name filter count cost)
  cmake_parse_arguments(ARG "" "" "SHARD" ${ARGN})
  math(EXPR timeout "${tarnwick_timeout} * ${count}")
  if(timeout GREATER 3600)
    set(timeout 3600)
  endif()
  set(lock "")
  if(tarnwick_lock)
    set(lock "RESOURCE_LOCK ${tarnwick_lock}")
  endif()
  if(ARG_SHARD)
    list(GET ARG_SHARD 0 index)
    list(GET ARG_SHARD 1 total)
    string(APPEND lock " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${total};GTEST_SHARD_INDEX=${index}]==]")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] [==[${tarnwick_program}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${tarnwick_workdir}]==] "
    "SKIP_RETURN_CODE 77 LABELS [==[${tarnwick_labels}]==] TIMEOUT ${timeout} COST ${cost} ${lock})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${tarnwick_list}" OR "${tarnwick_program}" IS_NEWER_THAN "${tarnwick_list}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${tarnwick_list}")
  # The listing frees nothing on its way out: no leak check for it.
  set(asan_options "$ENV{ASAN_OPTIONS}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  execute_process(
    COMMAND "${tarnwick_program}" --gtest_list_tests
    WORKING_DIRECTORY "${tarnwick_workdir}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result TIMEOUT 120)
  set(ENV{ASAN_OPTIONS} "${asan_options}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${tarnwick_program} --gtest_list_tests failed (${result}):\n${listing}${listing_errors}")
  endif()

  # The listing: a suite's name ends with a dot at the start of a line; its cases follow,
  # indented; a parameterised case or suite carries a comment after "  #".
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ ]+)$")
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} count)
    if(count EQUAL 0)
      continue()
    endif()
    list(FIND tarnwick_cases "${suite}" apart)
    if(apart GREATER -1)
      # Cases run by hand only (DISABLED_) get no entry. A suite left with none keeps the one entry
      # below, which fails for running no case (cmake/TestMain.cpp).
      set(enabled "")
      if(NOT suite MATCHES "^DISABLED_")
        set(enabled ${cases_${suite}})
        list(FILTER enabled EXCLUDE REGEX "^DISABLED_")
      endif()
      foreach(case IN LISTS enabled)
        tarnwick_add_entry("${suite}.${case}" "${suite}.${case}" 1 1000)
      endforeach()
      if(enabled)
        continue()
      endif()
    endif()
    # Cases named alone get an entry each; the suite's entry runs the others.
    set(alone "")
    foreach(case IN LISTS cases_${suite})
      list(FIND tarnwick_cases "${suite}.${case}" found)
      if(found GREATER -1)
        tarnwick_add_entry("${suite}.${case}" "${suite}.${case}" 1 1)
        list(APPEND alone "${suite}.${case}")
      endif()
    endforeach()
    list(LENGTH alone apart)
    math(EXPR rest "${count} - ${apart}")
    if(rest GREATER 0)
      set(filter "${suite}.*")
      if(alone)
        list(JOIN alone ":" excluded)
        string(APPEND filter "-${excluded}")
      endif()
      # A suite named with a count ("Suite:4") runs in that many entries ("Suite:1/4" ..), each a
      # share of its cases: for a suite of many short cases, whose own process each would start
      # more often than it runs, yet too long together for one entry. At most one shard a case
      # that runs (DISABLED_ ones do not), so that no shard is left with none.
      set(shards 1)
      foreach(named IN LISTS tarnwick_cases)
        if(named MATCHES "^(.+):([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
          set(shards ${CMAKE_MATCH_2})
        endif()
      endforeach()
      set(runs ${cases_${suite}})
      list(FILTER runs EXCLUDE REGEX "^DISABLED_")
      list(LENGTH runs runs)
      math(EXPR runs "${runs} - ${apart}")
      if(shards GREATER runs)
        set(shards ${runs})
      endif()
      if(shards GREATER 1)
        math(EXPR share "(${rest} + ${shards} - 1) / ${shards}")
        math(EXPR last "${shards} - 1")
        foreach(index RANGE ${last})
          math(EXPR shown "${index} + 1")
          tarnwick_add_entry("${suite}:${shown}/${shards}" "${filter}" ${share} ${rest} SHARD ${index} ${shards})
        endforeach()
      else()
        tarnwick_add_entry("${suite}" "${filter}" ${rest} ${rest})
      endif()
    endif()
  endforeach()
  file(WRITE "${tarnwick_list}" "${script}")
endif()
include("${tarnwick_list}")
