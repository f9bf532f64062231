# What an installation holds, and the names a CMake project uses to reach the suite:
#
#   libexec/version_changelog/               the suite and the stand-in side by side: the
#                                            suite looks for vrin beside itself, and the
#                                            stand-in stays off PATH, where a real vrin lives
#   bin/version_changelog                    a relative symbolic link to the suite
#   share/version_changelog/tests/fixtures/  the block-reason reference file: the suite reads
#                                            it relative to its working directory, else
#                                            this copy, found from its own executable
#   share/man/man1, man7                     version_changelog(1), version_changelog-contract(7)
#   share/bash-completion/completions/, share/zsh/vendor-completions/,
#   share/fish/vendor_completions.d/         the completions, where each shell looks
#   share/doc/version-changelog/             README.md, copyright, changelog.gz
#   <libdir>/cmake/VersionChangelog/         find_package(VersionChangelog): the imported
#                                            executables VersionChangelog::version_changelog and
#                                            VersionChangelog::vrin, and
#                                            version_changelog_discover_cases()
#
# A build that includes this project (add_subdirectory, FetchContent) gets the same names as
# aliases, with the source directory as the suite's working directory, and installs nothing
# unless VCL_INSTALL is set.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VCL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VersionChangelog)
set(VCL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/version_changelog)
set(VCL_INSTALL_SUITEDIR ${CMAKE_INSTALL_LIBEXECDIR}/version_changelog)

# Where the block-reason case finds the installed reference file: the data directory of the
# prefix whose suite directory holds the running executable.
target_compile_definitions(vcl_cases PRIVATE
  VCL_INSTALL_SUITEDIR="${VCL_INSTALL_SUITEDIR}"
  VCL_INSTALL_DATADIR="${VCL_INSTALL_DATADIR}")

add_executable(VersionChangelog::version_changelog ALIAS version_changelog)
add_executable(VersionChangelog::vrin ALIAS vrin)
set_target_properties(version_changelog PROPERTIES VERSION_CHANGELOG_DATA_DIR "${PROJECT_SOURCE_DIR}")
# The suite of a build tree finds the reference file beside itself, wherever its tests run:
# a copy in the directory that holds the executable, made after each link; a changed
# reference relinks the suite.
set(vcl_reference tests/fixtures/version_changelog_block_reference.txt)
add_custom_command(TARGET version_changelog POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PROJECT_SOURCE_DIR}/${vcl_reference}"
          "$<TARGET_FILE_DIR:version_changelog>"
  VERBATIM)
set_property(TARGET version_changelog APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/${vcl_reference}")

if(NOT VCL_INSTALL)
  return()
endif()
install(TARGETS version_changelog vrin EXPORT VersionChangelogTargets
  RUNTIME DESTINATION ${VCL_INSTALL_SUITEDIR})
# The link is relative, so the installed tree can move as a whole.
cmake_path(ABSOLUTE_PATH VCL_INSTALL_SUITEDIR BASE_DIRECTORY /prefix OUTPUT_VARIABLE vcl_suite_dir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_BINDIR BASE_DIRECTORY /prefix OUTPUT_VARIABLE vcl_bin_dir)
cmake_path(RELATIVE_PATH vcl_suite_dir BASE_DIRECTORY "${vcl_bin_dir}" OUTPUT_VARIABLE vcl_suite_from_bin)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
file(CREATE_LINK "${vcl_suite_from_bin}/version_changelog" ${PROJECT_BINARY_DIR}/install-links/version_changelog
  SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install-links/version_changelog DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tests/fixtures/version_changelog_block_reference.txt
  DESTINATION ${VCL_INSTALL_DATADIR}/tests/fixtures)
install(FILES ${VCL_DOC_DIR}/version_changelog.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VCL_DOC_DIR}/version_changelog-contract.7.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${VCL_DOC_DIR}/completions/bash/version_changelog
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${VCL_DOC_DIR}/completions/zsh/_version_changelog
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VCL_DOC_DIR}/completions/fish/version_changelog.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# The package's name, as Debian names the directory.
install(FILES README.md packaging/copyright ${VCL_DOC_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/version-changelog)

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
# The extended description, in lines that stay within Debian's 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "version_changelog runs thirteen acceptance cases against a vrin
executable: each builds a private product home, runs vrin hook-idle or
vrin version-remind in it with fixed arguments, environment and input,
and checks the exit status, both output streams and the files left
behind, byte for byte.

The package holds the suite; a stand-in vrin that meets the contract,
off PATH in /usr/libexec/version_changelog; the manual pages
version_changelog(1) and version_changelog-contract(7); completions for
bash, zsh and fish; and the CMake package VersionChangelog, whose
version_changelog_discover_cases() registers one ctest test per case.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VCL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# strip removes the static symbol table and debug information; the dynamic symbol table
# stays, and with it the names the suite's backtraces show (ENABLE_EXPORTS).
set(CPACK_STRIP_FILES ON)
# The package's lintian overrides, added to the staged tree only: a plain installation has
# no use for them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_extras.cmake)
set(VCL_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
# CPack hands the variables named CPACK_* to the scripts it runs.
set(CPACK_VCL_LINTIAN_OVERRIDES ${VCL_LINTIAN_OVERRIDES})
include(CPack)
