# What an installation holds, and the names a CMake project uses to reach the suite:
#
#   bin/version_changelog, bin/vrin          the suite looks for vrin beside itself
#   share/version_changelog/tests/fixtures/  the block-reason reference file, at the path the
#                                            suite reads relative to its working directory
#   <libdir>/cmake/VersionChangelog/         find_package(VersionChangelog): the imported
#                                            executables VersionChangelog::version_changelog and
#                                            VersionChangelog::vrin, and
#                                            version_changelog_discover_cases()
#
# A build that includes this project (add_subdirectory, FetchContent) gets the same names as
# aliases, with the source directory as the suite's working directory, and installs nothing
# unless VCL_INSTALL is set: its own `cmake --install` would otherwise put this bin/vrin
# beside (or over) the vrin it builds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VCL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VersionChangelog)
set(VCL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/version_changelog)

add_executable(VersionChangelog::version_changelog ALIAS version_changelog)
add_executable(VersionChangelog::vrin ALIAS vrin)
set_target_properties(version_changelog PROPERTIES VERSION_CHANGELOG_DATA_DIR "${PROJECT_SOURCE_DIR}")

if(NOT VCL_INSTALL)
  return()
endif()
install(TARGETS version_changelog vrin EXPORT VersionChangelogTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tests/fixtures/version_changelog_block_reference.txt
  DESTINATION ${VCL_INSTALL_DATADIR}/tests/fixtures)

install(EXPORT VersionChangelogTargets NAMESPACE VersionChangelog::
  DESTINATION ${VCL_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/VersionChangelogConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VersionChangelogConfig.cmake
  INSTALL_DESTINATION ${VCL_INSTALL_CMAKEDIR}
  PATH_VARS VCL_INSTALL_DATADIR)
# The package holds executables only, so a consumer built for another pointer size can use it.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VersionChangelogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${PROJECT_BINARY_DIR}/VersionChangelogConfig.cmake
  ${PROJECT_BINARY_DIR}/VersionChangelogConfigVersion.cmake
  cmake/VersionChangelogDiscover.cmake
  cmake/VersionChangelogAddCases.cmake
  DESTINATION ${VCL_INSTALL_CMAKEDIR})

# cpack -G DEB in the build directory: version-changelog_<version>_<arch>.deb, installed
# under /usr, its library dependencies found by dpkg-shlibdeps (package dpkg-dev). Packaging
# belongs to the top-level project, so an including build keeps its own.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(VCL_PACKAGE_MAINTAINER "version-changelog maintainers <maintainers@version-changelog.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME version-changelog)
set(CPACK_PACKAGE_VENDOR version-changelog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Acceptance suite for vrin's version-change announcement")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VCL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
