# The installed package: find_package(orv) through orvConfig.cmake, and pkg-config files for
# hosts (orv) and kernel authors (orv-host-kernel; the simulated GPU's component adds
# orv-sim-kernel). Both are relocatable: they find the prefix
# from their own place, so `cmake --install --prefix` may pick any prefix.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orv)
install(EXPORT orvTargets NAMESPACE orv:: DESTINATION ${ORV_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/orvConfig.cmake INSTALL_DESTINATION ${ORV_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
# 0.x: a minor release may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/orvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/orvConfig.cmake
  ${CMAKE_BINARY_DIR}/package/orvConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/host_kernel.cmake
  DESTINATION ${ORV_PACKAGE_DIR})

# orv_pkg_config_file(<name> [<install options>...]): cmake/<name>.pc.in configured and installed
# into <libdir>/pkgconfig, with the given options (COMPONENT ..., EXCLUDE_FROM_ALL). pkg-config's
# ${pcfiledir} is the folder of the .pc file, from which @ORV_PC_PREFIX@ leads to the prefix.
function(orv_pkg_config_file name)
  file(RELATIVE_PATH ORV_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ORV_PC_PREFIX "${ORV_PC_PREFIX}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${CMAKE_BINARY_DIR}/package/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${ARGN})
endfunction()
orv_pkg_config_file(orv)
orv_pkg_config_file(orv-host-kernel)
