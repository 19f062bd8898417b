# What `cmake --install` puts under the prefix (GNUInstallDirs), for /usr, /usr/local or a
# package's staging root. Included at the end of the top CMakeLists.txt, after every program's
# target, so that the if(TARGET ...) rules see the programs this tree has.
include(GNUInstallDirs)

set(TWINLINK_APP_ID org.twinlink.Control)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

foreach(program twinlink-control twinlink-sim twinlinkctl twinlinkd)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    configure_file(${packaging}/man/${program}.1 ${CMAKE_BINARY_DIR}/packaging/man/${program}.1
                   @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The folder beside bin/ that tells the programs they are installed (platform/AppFiles.h).
install(FILES ${packaging}/twinlink-control.readme
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twinlink-control RENAME installed)

install(FILES ${packaging}/${TWINLINK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${packaging}/${TWINLINK_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/${TWINLINK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TWINLINK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icons: the hand-drawn SVG and its renderings (scripts/draw-icons).
foreach(size 16 32 48 64 128 256)
  install(FILES ${packaging}/icons/${size}x${size}/${TWINLINK_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${packaging}/icons/${TWINLINK_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The service's unit: Debian 12 keeps packaged units in /lib/systemd/system.
if(TARGET twinlinkd)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(default_unit_dir /lib/systemd/system)
  else()
    set(default_unit_dir lib/systemd/system)
  endif()
  set(TWINLINK_SYSTEMD_UNIT_DIR ${default_unit_dir} CACHE PATH "Where the systemd unit goes")
  install(FILES ${packaging}/twinlinkd.service DESTINATION ${TWINLINK_SYSTEMD_UNIT_DIR})
  # Its logs' rotation: /etc/logrotate.d under /usr (GNUInstallDirs' rule), else etc/ below
  # the prefix.
  install(FILES ${packaging}/twinlinkd.logrotate
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME twinlinkd)
endif()
