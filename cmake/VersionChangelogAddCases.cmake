# Asks the built suite for its cases (`version_changelog --list`) and writes the ctest script
# that registers one test per case. Runs after a build as
#   cmake -D VERSION_CHANGELOG_PARAMS=<file> -P VersionChangelogAddCases.cmake
# or, included by ctest, before the tests run; <file> is written by
# version_changelog_discover_cases() (VersionChangelogDiscover.cmake) and sets the vcl_*
# variables read below.

cmake_minimum_required(VERSION 3.22)

# Sets `out` to `value` as a bracket argument, whatever brackets `value` holds. Also used by
# VersionChangelogDiscover.cmake, which includes this file for it.
function(_version_changelog_bracket out value)
  set(equals "=")
  while(value MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${value}]${equals}]" PARENT_SCOPE)
endfunction()

# Ends the discovery with a message naming the executable. The optional further arguments are
# pairs of a heading and a text (the suite's output), shown indented.
function(_version_changelog_discovery_failed what)
  set(details "")
  set(index 1)
  while(index LESS ARGC)
    math(EXPR next "${index} + 1")
    string(REPLACE "\n" "\n    " text "${ARGV${next}}")
    string(APPEND details "  ${ARGV${index}}:\n    ${text}\n")
    math(EXPR index "${index} + 2")
  endwhile()
  message(FATAL_ERROR "Cannot register the cases of the version_changelog suite: ${what}.\n"
                      "  Executable: ${vcl_suite}\n"
                      "  Working directory: ${vcl_working_directory}\n"
                      "${details}")
endfunction()

# Splits the listing into the case names, held in `out` as one string of names each ended by a
# line feed (names are not CMake list items: a name may hold ';' or brackets). The listing is
# "NAME: test" (or "NAME: benchmark") per entry, an empty line when there were entries, and
# "N tests, M benchmarks"; anything else means the executable is not the suite. This is the
# pretty listing that runner/console_writer.cpp writes (write_discovered and
# write_discovery_finish): a change of its form there must be made here too.
function(_version_changelog_parse_listing out listing)
  set(names "")
  set(tests 0)
  set(benchmarks 0)
  set(state entries)
  set(rest "${listing}")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
      set(state unterminated)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 rest)
    if(state STREQUAL "entries" AND line MATCHES "^(.+): test$")
      string(APPEND names "${CMAKE_MATCH_1}\n")
      math(EXPR tests "${tests} + 1")
    elseif(state STREQUAL "entries" AND line MATCHES "^(.+): benchmark$")
      math(EXPR benchmarks "${benchmarks} + 1")
    elseif(state STREQUAL "entries" AND line STREQUAL "" AND (tests GREATER 0 OR benchmarks GREATER 0))
      set(state summary)
    elseif((state STREQUAL "summary" OR (state STREQUAL "entries" AND tests EQUAL 0 AND benchmarks EQUAL 0))
           AND line MATCHES "^([0-9]+) tests?, ([0-9]+) benchmarks?$")
      if(NOT CMAKE_MATCH_1 EQUAL tests OR NOT CMAKE_MATCH_2 EQUAL benchmarks)
        set(state "the counts '${line}' do not match the ${tests} tests and ${benchmarks} benchmarks listed")
        break()
      endif()
      set(state done)
    else()
      set(state "unexpected line '${line}'")
      break()
    endif()
  endwhile()
  if(state STREQUAL "entries")
    set(state "no summary line")
  endif()
  if(NOT state STREQUAL "done")
    _version_changelog_discovery_failed("its --list output is not a listing of cases (${state})"
      "Output" "${listing}")
  endif()
  if(tests EQUAL 0)
    _version_changelog_discovery_failed("its --list output names no case" "Output" "${listing}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(version_changelog_add_cases params_file)
  include("${params_file}")
  # A failed discovery leaves no script behind, so the next build or test run tries again.
  file(REMOVE "${vcl_ctest_file}")

  if(NOT EXISTS "${vcl_suite}")
    _version_changelog_discovery_failed("the executable does not exist")
  endif()
  execute_process(
    COMMAND "${vcl_suite}" --list
    WORKING_DIRECTORY "${vcl_working_directory}"
    TIMEOUT ${vcl_discovery_timeout}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    _version_changelog_discovery_failed("--list did not succeed" "Result" "${result}"
      "Output" "${listing}" "Error output" "${errors}")
  endif()
  _version_changelog_parse_listing(names "${listing}")

  # Properties common to every case. The label and the vrin under test are merged into the
  # caller's LABELS and ENVIRONMENT_MODIFICATION rather than replaced by them; the caller's
  # ENVIRONMENT is applied before the modification, so VRIN decides which vrin runs.
  set(labels "version_changelog")
  set(environment "")
  set(properties "")
  set(have_name FALSE)
  foreach(item IN LISTS vcl_properties)
    if(NOT have_name)
      set(name "${item}")
      set(have_name TRUE)
      continue()
    endif()
    set(have_name FALSE)
    if(name STREQUAL "LABELS")
      list(APPEND labels "${item}")
    elseif(name STREQUAL "ENVIRONMENT_MODIFICATION")
      list(APPEND environment "${item}")
    else()
      _version_changelog_bracket(quoted_name "${name}")
      _version_changelog_bracket(quoted_value "${item}")
      string(APPEND properties " ${quoted_name} ${quoted_value}")
    endif()
  endforeach()
  list(APPEND environment "VCL_BIN_EXE_vrin=set:${vcl_vrin}")
  _version_changelog_bracket(quoted_labels "${labels}")
  _version_changelog_bracket(quoted_environment "${environment}")
  _version_changelog_bracket(quoted_directory "${vcl_working_directory}")
  # A case runs vrin at most twice, and the suite ends each run after 10 seconds by default
  # (VCL_CHILD_TIMEOUT), so a case ends well within 30 seconds and ctest never has to kill
  # the suite, which would lose its failure report. A TIMEOUT in PROPERTIES comes later in
  # the list and wins.
  string(PREPEND properties " TIMEOUT 30"
                            " WORKING_DIRECTORY ${quoted_directory}"
                            " LABELS ${quoted_labels}"
                            " ENVIRONMENT_MODIFICATION ${quoted_environment}")

  set(extra_args "")
  foreach(arg IN LISTS vcl_extra_args)
    _version_changelog_bracket(quoted_arg "${arg}")
    string(APPEND extra_args " ${quoted_arg}")
  endforeach()
  _version_changelog_bracket(quoted_suite "${vcl_suite}")

  set(script "")
  set(test_names "")
  while(NOT names STREQUAL "")
    string(FIND "${names}" "\n" end)
    string(SUBSTRING "${names}" 0 ${end} case)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${names}" ${end} -1 names)

    set(test_name "${vcl_test_prefix}${case}${vcl_test_suffix}")
    _version_changelog_bracket(quoted_test "${test_name}")
    _version_changelog_bracket(quoted_case "${case}")
    string(APPEND script
      "add_test(${quoted_test} ${quoted_suite} --exact ${quoted_case}${extra_args})\n"
      "set_tests_properties(${quoted_test} PROPERTIES${properties})\n")
    # A name with a bracket cannot be a list item; the test is registered all the same.
    if(NOT test_name MATCHES "[][]")
      string(REPLACE ";" "\\;" test_name "${test_name}")
      list(APPEND test_names "${test_name}")
    endif()
  endwhile()
  _version_changelog_bracket(quoted_list_name "${vcl_test_list}")
  _version_changelog_bracket(quoted_list "${test_names}")
  string(APPEND script "set(${quoted_list_name} ${quoted_list})\n")
  file(WRITE "${vcl_ctest_file}" "${script}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  version_changelog_add_cases("${VERSION_CHANGELOG_PARAMS}")
endif()
