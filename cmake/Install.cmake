# What `cmake --install` puts under the prefix, and the Debian package built
# from it with CPack. Component `runtime` is what the package ships;
# component `sim` is the simulated rack, a development tool.
#
#   cmake --install build/default --prefix /usr --component runtime
#   cpack --config build/default/CPackConfig.cmake -B <dir>

# Programs of the package. rackfs mounts, so it needs root: sbin.
install(TARGETS rackfs RUNTIME DESTINATION sbin COMPONENT runtime)
# rackfs-safe-state drives the buses directly, as the daemon does: sbin.
install(TARGETS rackfs-safe-state RUNTIME DESTINATION sbin COMPONENT runtime)
# rackfs-wait only reads and polls files of the tree: any user may run it.
install(TARGETS rackfs-wait RUNTIME DESTINATION bin COMPONENT runtime)

# The settings check the service runs before the daemon.
install(PROGRAMS packaging/check-settings DESTINATION libexec/rackfs COMPONENT runtime)
# And the clearing of a dead mount it runs after the daemon, however it ended.
install(PROGRAMS packaging/clear-dead-mount DESTINATION libexec/rackfs COMPONENT runtime)

install(TARGETS rackfs-sim RUNTIME DESTINATION bin COMPONENT sim)

set(RACKFS_PACKAGE_CONTACT "rackfs developers <rackfs@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(RACKFS_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")
set(_upstream_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(RACKFS_PACKAGE_VERSION "${_upstream_version}-${RACKFS_PACKAGE_RELEASE}")

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${PROJECT_BINARY_DIR}/packaging)

# gzip -n: no name or time in the header, so the same file gives the same
# bytes in every build.
function(rackfs_gzip source output)
  get_filename_component(_directory ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_directory}
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# Manual pages (paths in the source tree), gzip'd into `out` and installed
# into the section their name ends in; `compressed` lists what is made.
function(rackfs_install_man_pages component out compressed)
  set(_made)
  foreach(_page IN LISTS ARGN)
    get_filename_component(_name ${_page} NAME)
    string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" _section ${_name})
    rackfs_gzip(${PROJECT_SOURCE_DIR}/${_page} ${out}/${_name}.gz)
    list(APPEND _made ${out}/${_name}.gz)
    install(FILES ${out}/${_name}.gz DESTINATION share/man/man${_section} COMPONENT ${component})
  endforeach()
  set(${compressed} ${_made} PARENT_SCOPE)
endfunction()

# What install(CODE) snippets start with: _etc, the settings' folder, is
# /etc only for the prefix /usr, settled with the prefix of the install run
# (cpack installs with its own).
set(RACKFS_INSTALL_ETC_CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(_etc /etc)
  else()
    set(_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()")

rackfs_install_man_pages(runtime ${_out} _compressed
                         doc/rackfs.8 doc/rackfs-wait.1 doc/rackfs-safe-state.8)

configure_file(${_pkg}/changelog.in ${_out}/changelog.Debian @ONLY)
rackfs_gzip(${_out}/changelog.Debian ${_out}/changelog.Debian.gz)
add_custom_target(rackfs_install_files ALL DEPENDS ${_compressed} ${_out}/changelog.Debian.gz)

install(FILES ${_pkg}/copyright ${_out}/changelog.Debian.gz DESTINATION share/doc/rackfs
        COMPONENT runtime)
install(FILES ${_pkg}/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME rackfs.conf
        COMPONENT runtime)
install(FILES ${_pkg}/modules-load.conf DESTINATION lib/modules-load.d RENAME rackfs.conf
        COMPONENT runtime)

# The unit names the daemon and the environment file by absolute path:
# both are settled when installing, with the prefix of that run.
install(
  CODE "${RACKFS_INSTALL_ETC_CODE}
  set(RACKFS_DAEMON \"\${CMAKE_INSTALL_PREFIX}/sbin/rackfs\")
  set(RACKFS_SAFE_STATE \"\${CMAKE_INSTALL_PREFIX}/sbin/rackfs-safe-state\")
  set(RACKFS_CHECK_SETTINGS \"\${CMAKE_INSTALL_PREFIX}/libexec/rackfs/check-settings\")
  set(RACKFS_CLEAR_DEAD_MOUNT \"\${CMAKE_INSTALL_PREFIX}/libexec/rackfs/clear-dead-mount\")
  set(RACKFS_DEFAULT_FILE \"\${_etc}/default/rackfs\")
  configure_file(\"${_pkg}/rackfs.service.in\" \"${_out}/unit/rackfs.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${_out}/unit/rackfs.service\")
  file(INSTALL DESTINATION \"\${_etc}/default\" TYPE FILE FILES \"${_pkg}/default/rackfs\")
  "
  COMPONENT runtime)

# Debian package of the runtime component.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_arch arm64)
elseif(CMAKE_CROSSCOMPILING)
  message(STATUS "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}; no package")
else()
  find_program(RACKFS_DPKG dpkg)
  if(RACKFS_DPKG)
    execute_process(COMMAND ${RACKFS_DPKG} --print-architecture OUTPUT_VARIABLE _arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()

# dpkg-shlibdeps finds the libraries the program links only where they are
# installed for its architecture; elsewhere the package names them itself.
if(CMAKE_CROSSCOMPILING)
  set(_fuse_library /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libfuse3.so.3)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE OR NOT EXISTS ${_fuse_library})
    set(_shlibdeps OFF)
  else()
    set(_shlibdeps ON)
  endif()
else()
  set(_shlibdeps ON)
endif()
find_program(RACKFS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT RACKFS_DPKG_SHLIBDEPS)
  set(_shlibdeps OFF)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rackfs)
set(CPACK_PACKAGE_VERSION ${_upstream_version})
set(CPACK_PACKAGE_CONTACT "${RACKFS_PACKAGE_CONTACT}")
# Installed with DESTDIR and the prefix /usr, so that /etc is /etc.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME rackfs)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RACKFS_PACKAGE_RELEASE})
if(_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_arch})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rack of I2C I/O modules as a filesystem
rackfs shows the digital and analog input and output modules of a rack on
three I2C buses as small text and binary files in a FUSE filesystem:
writing a file switches an output, reading one samples an input.
.
The package holds the daemon, the command rackfs-wait that waits for a
digital input or output to change, rackfs-safe-state that sets the outputs
to their safe state while no daemon runs, a systemd service (not enabled) with
its settings in /etc/default/rackfs, and the group rackfs whose members
may reach the mounted tree.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ${_shlibdeps})
if(_shlibdeps)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3, passwd")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "fuse3, passwd, libfuse3-3 (>= 3.14), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libc6 (>= 2.34)")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${_pkg}/prerm ${_pkg}/postrm
                                       ${_pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
include(${CMAKE_CURRENT_LIST_DIR}/MqttInstall.cmake)
