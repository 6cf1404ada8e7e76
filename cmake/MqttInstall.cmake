# rackfs-mqtt's part of `cmake --install` (component `mqtt`), and its own
# Debian package, rackfs-mqtt, built from a CPack configuration of its own
# (CPackMqttConfig.cmake in the build tree) so that the daemon's package
# stays as it is and gains no network dependency:
#
#   cpack --config build/default/CPackMqttConfig.cmake -B <dir>
#
# Included from Install.cmake, after its settings of the daemon's package.

install(TARGETS rackfs-mqtt RUNTIME DESTINATION bin COMPONENT mqtt)

set(_mqtt_pkg ${PROJECT_SOURCE_DIR}/packaging/mqtt)
set(_mqtt_out ${PROJECT_BINARY_DIR}/packaging/mqtt)

rackfs_install_man_pages(mqtt ${_mqtt_out} _mqtt_pages doc/rackfs-mqtt.1)
configure_file(${_mqtt_pkg}/changelog.in ${_mqtt_out}/changelog.Debian @ONLY)
rackfs_gzip(${_mqtt_out}/changelog.Debian ${_mqtt_out}/changelog.Debian.gz)
add_custom_target(rackfs_mqtt_install_files ALL
                  DEPENDS ${_mqtt_pages} ${_mqtt_out}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_mqtt_out}/changelog.Debian.gz
        DESTINATION share/doc/rackfs-mqtt COMPONENT mqtt)

# The unit names the program and both settings files by absolute path,
# settled with the prefix of the install run, as the daemon's unit is.
install(
  CODE "${RACKFS_INSTALL_ETC_CODE}
  set(RACKFS_MQTT \"\${CMAKE_INSTALL_PREFIX}/bin/rackfs-mqtt\")
  set(RACKFS_DAEMON_DEFAULT_FILE \"\${_etc}/default/rackfs\")
  set(RACKFS_MQTT_DEFAULT_FILE \"\${_etc}/default/rackfs-mqtt\")
  configure_file(\"${_mqtt_pkg}/rackfs-mqtt.service.in\" \"${_mqtt_out}/unit/rackfs-mqtt.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${_mqtt_out}/unit/rackfs-mqtt.service\")
  file(INSTALL DESTINATION \"\${_etc}/default\" TYPE FILE FILES \"${_mqtt_pkg}/default\"
       RENAME rackfs-mqtt)
  "
  COMPONENT mqtt)

# The package. dpkg-shlibdeps names libmosquitto where the program's
# architecture has its libraries installed; elsewhere the package does.
if(_shlibdeps AND CMAKE_CROSSCOMPILING AND
   NOT EXISTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libmosquitto.so.1)
  set(_mqtt_shlibdeps OFF)
else()
  set(_mqtt_shlibdeps ${_shlibdeps})
endif()
set(RACKFS_MQTT_DEPENDS "rackfs (= ${RACKFS_PACKAGE_VERSION}), passwd")
if(NOT _mqtt_shlibdeps)
  string(APPEND RACKFS_MQTT_DEPENDS
         ", libmosquitto1 (>= 2.0), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libc6 (>= 2.34)")
endif()
set(RACKFS_MQTT_ARCHITECTURE "${_arch}")
set(RACKFS_MQTT_SHLIBDEPS ${_mqtt_shlibdeps})
configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackMqttConfig.cmake.in
               ${PROJECT_BINARY_DIR}/CPackMqttConfig.cmake @ONLY)
