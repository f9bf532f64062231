# Decides VCL_TESTS_ENABLED from VCL_BUILD_TESTS. Running the suite needs no test framework,
# so by default (AUTO) the unit tests are built only when GoogleTest is there and this is the
# top-level project; a build that includes this one gets the suite and the stand-in only.
# Tests asked for explicitly (ON) make a missing GoogleTest a configure error.
string(TOUPPER "${VCL_BUILD_TESTS}" vcl_build_tests)
if(vcl_build_tests STREQUAL "AUTO")
  set(VCL_TESTS_ENABLED OFF)
  if(PROJECT_IS_TOP_LEVEL)
    find_package(GTest QUIET)
    if(GTest_FOUND)
      set(VCL_TESTS_ENABLED ON)
    else()
      message(STATUS "Unit tests skipped: GoogleTest not found (install libgtest-dev, "
                     "or configure with -DVCL_BUILD_TESTS=ON to make this an error)")
    endif()
  endif()
elseif(VCL_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "VCL_BUILD_TESTS=ON needs GoogleTest, which was not found: install it "
                        "(Debian: apt-get install libgtest-dev) or point GTest_ROOT at it, or "
                        "configure with -DVCL_BUILD_TESTS=OFF to build the suite and vrin only")
  endif()
  set(VCL_TESTS_ENABLED ON)
else()
  set(VCL_TESTS_ENABLED OFF)
endif()
