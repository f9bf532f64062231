# Run by cpack after it has installed the project into its staging tree and before it
# packs it (CPACK_PRE_BUILD_SCRIPTS): adds what only the Debian package holds, the lintian
# overrides, as /usr/share/lintian/overrides/<package>.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${staged}/share/lintian/overrides")
file(COPY_FILE "${CPACK_VCL_LINTIAN_OVERRIDES}" "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(CHMOD "${staged}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
