# version_changelog_discover_cases(
#     [VRIN <path or generator expression>]
#     [TEST_PREFIX <text>] [TEST_SUFFIX <text>]
#     [WORKING_DIRECTORY <dir>]
#     [EXTRA_ARGS <arg>...]
#     [PROPERTIES <name> <value>...]
#     [DISCOVERY_TIMEOUT <seconds>]
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST]
#     [TEST_LIST <variable>])
#
# Registers one ctest test per case of the suite VersionChangelog::version_changelog, in the
# manner of gtest_discover_tests: the cases are those the built suite lists with --list, and the
# test named TEST_PREFIX + case + TEST_SUFFIX runs `version_changelog --exact <case> EXTRA_ARGS`
# with VCL_BIN_EXE_vrin set to VRIN, so its result is the suite's verdict for that case and a
# failure shows the suite's failure report.
#
#   VRIN               the vrin under test, e.g. $<TARGET_FILE:my_vrin>; default: the stand-in,
#                      $<TARGET_FILE:VersionChangelog::vrin>.
#   WORKING_DIRECTORY  where the cases run; default: the calling project's build directory
#                      (CMAKE_CURRENT_BINARY_DIR), never an installed data directory. A file
#                      vrin writes into it is named on standard error and left there. The
#                      block-reason case reads tests/fixtures/version_changelog_block_reference.txt
#                      there when the directory holds one, else the suite's own copy.
#   PROPERTIES         passed to set_tests_properties for every test. Every test carries the
#                      label version_changelog besides any LABELS given here, and a TIMEOUT
#                      of 30 seconds unless TIMEOUT is given here: above what a case can take
#                      under the suite's own limit (two runs of vrin of at most
#                      VCL_CHILD_TIMEOUT, 10 s by default, and the second of grace of its
#                      signal, each), so that ctest never kills
#                      the suite before it reports. Give a larger TIMEOUT with a larger
#                      VCL_CHILD_TIMEOUT.
#   DISCOVERY_TIMEOUT  seconds the listing may take (default 5).
#   DISCOVERY_MODE     POST_BUILD (default; VERSION_CHANGELOG_DISCOVERY_MODE changes it) lists
#                      the cases at build time, in a target of the default build that runs again
#                      when the suite changes; PRE_TEST lists them when ctest starts, again only
#                      when the suite changed. A listing that fails (the suite cannot start, does
#                      not finish in time, prints no cases) fails the build or the test run.
#   TEST_LIST          variable, set in ctest's scope, that lists the registered test names
#                      (default version_changelog_TESTS).
#
# Arguments and VRIN may hold generator expressions. Each call registers its own set, so one
# project can run the suite against several vrins with different prefixes.
cmake_minimum_required(VERSION 3.22)

# The script that registers the cases at build or test time; included here for the helper
# they share, _version_changelog_bracket.
include("${CMAKE_CURRENT_LIST_DIR}/VersionChangelogAddCases.cmake")

function(version_changelog_discover_cases)
  set(one_value VRIN TEST_PREFIX TEST_SUFFIX WORKING_DIRECTORY DISCOVERY_TIMEOUT DISCOVERY_MODE TEST_LIST)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${one_value}" "EXTRA_ARGS;PROPERTIES")
  set(fn version_changelog_discover_cases)
  if(DEFINED arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${fn}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
    if(keyword IN_LIST one_value)
      message(FATAL_ERROR "${fn}: ${keyword} needs a value")
    endif()
  endforeach()
  list(LENGTH arg_PROPERTIES property_items)
  math(EXPR odd "${property_items} % 2")
  if(odd)
    message(FATAL_ERROR "${fn}: PROPERTIES takes pairs of a name and a value")
  endif()

  set(suite VersionChangelog::version_changelog)
  if(NOT TARGET ${suite})
    message(FATAL_ERROR "${fn} needs the target ${suite}: call find_package(VersionChangelog) "
                        "or add the version-changelog sources with add_subdirectory first")
  endif()
  if(NOT DEFINED arg_VRIN)
    set(arg_VRIN "$<TARGET_FILE:VersionChangelog::vrin>")
  endif()
  if(NOT DEFINED arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 5)
  elseif(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[0-9]*\\.?[0-9]+$" OR arg_DISCOVERY_TIMEOUT EQUAL 0)
    message(FATAL_ERROR "${fn}: DISCOVERY_TIMEOUT must be a positive number of seconds, "
                        "not '${arg_DISCOVERY_TIMEOUT}'")
  endif()
  if(NOT DEFINED arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE POST_BUILD)
    if(DEFINED VERSION_CHANGELOG_DISCOVERY_MODE)
      set(arg_DISCOVERY_MODE "${VERSION_CHANGELOG_DISCOVERY_MODE}")
    endif()
  endif()
  if(NOT arg_DISCOVERY_MODE STREQUAL "POST_BUILD" AND NOT arg_DISCOVERY_MODE STREQUAL "PRE_TEST")
    message(FATAL_ERROR "${fn}: DISCOVERY_MODE must be POST_BUILD or PRE_TEST, "
                        "not '${arg_DISCOVERY_MODE}'")
  endif()
  if(NOT DEFINED arg_TEST_LIST)
    set(arg_TEST_LIST version_changelog_TESTS)
  endif()

  # Each call writes its own files: the parameters (generator expressions evaluated), the
  # ctest script the listing yields, and the file ctest includes. Multi-configuration
  # generators get one of each per configuration.
  get_property(counter GLOBAL PROPERTY VERSION_CHANGELOG_DISCOVER_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(GLOBAL PROPERTY VERSION_CHANGELOG_DISCOVER_COUNTER ${counter})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/version_changelog_cases_${counter}")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(config "")
  if(multi_config)
    set(config "-$<CONFIG>")
  endif()
  set(params_file "${base}_params${config}.cmake")
  set(tests_file "${base}_tests${config}.cmake")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionChangelogAddCases.cmake")
  set(suite_file "$<TARGET_FILE:${suite}>")

  # Lists keep their escaped semicolons, so a value such as LABELS "a;b" stays one item.
  set(params "")
  foreach(name IN ITEMS vrin test_prefix test_suffix working_directory discovery_timeout
                        test_list extra_args properties)
    string(TOUPPER "${name}" keyword)
    _version_changelog_bracket(value "${arg_${keyword}}")
    string(APPEND params "set(vcl_${name} ${value})\n")
  endforeach()
  _version_changelog_bracket(value "${suite_file}")
  string(APPEND params "set(vcl_suite ${value})\n")
  _version_changelog_bracket(value "${tests_file}")
  string(APPEND params "set(vcl_ctest_file ${value})\n")
  file(GENERATE OUTPUT "${params_file}" CONTENT "${params}")

  _version_changelog_bracket(q_params "${params_file}")
  _version_changelog_bracket(q_tests "${tests_file}")
  _version_changelog_bracket(q_script "${script}")
  _version_changelog_bracket(q_suite "${suite_file}")
  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    add_custom_command(
      OUTPUT "${tests_file}"
      COMMAND "${CMAKE_COMMAND}" -D "VERSION_CHANGELOG_PARAMS=${params_file}" -P "${script}"
      DEPENDS "${params_file}" "${script}" "${suite_file}"
      COMMENT "Listing the cases of version_changelog (${arg_TEST_PREFIX}*${arg_TEST_SUFFIX})"
      VERBATIM)
    add_custom_target(version_changelog_cases_${counter} ALL DEPENDS "${tests_file}")
    get_target_property(built_suite ${suite} ALIASED_TARGET)
    if(built_suite)
      add_dependencies(version_changelog_cases_${counter} ${built_suite})
    endif()
    string(CONCAT include_content
      "if(EXISTS ${q_tests})\n"
      "  include(${q_tests})\n"
      "else()\n"
      "  add_test(version_changelog_cases_${counter}_NOT_BUILT version_changelog_cases_${counter}_NOT_BUILT)\n"
      "endif()\n")
  else()
    string(CONCAT include_content
      "if(NOT EXISTS ${q_suite} OR NOT EXISTS ${q_tests}\n"
      "   OR NOT ${q_tests} IS_NEWER_THAN ${q_suite}\n"
      "   OR NOT ${q_tests} IS_NEWER_THAN ${q_params}\n"
      "   OR NOT ${q_tests} IS_NEWER_THAN ${q_script})\n"
      "  include(${q_script})\n"
      "  version_changelog_add_cases(${q_params})\n"
      "endif()\n"
      "include(${q_tests})\n")
  endif()

  set(include_file "${base}_include.cmake")
  if(multi_config)
    file(GENERATE OUTPUT "${base}_include-$<CONFIG>.cmake" CONTENT "${include_content}")
    file(WRITE "${include_file}" "include(\"${base}_include-\${CTEST_CONFIGURATION_TYPE}.cmake\")\n")
  else()
    file(GENERATE OUTPUT "${include_file}" CONTENT "${include_content}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
