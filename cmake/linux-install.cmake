# What `cmake --install` puts in place on Linux: the program, its menu entry
# (which also offers it for Markdown files in file managers), its icons in
# the hicolor theme, its AppStream metadata and its manual page.
include(GNUInstallDirs)

# The release the metadata names; it changes with the project's version.
set(TARNWICK_RELEASE_DATE 2026-12-16)
set(TARNWICK_APPSTREAM_ID com.brenholt.tarnwick)
configure_file(resources/linux/tarnwick.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${TARNWICK_APPSTREAM_ID}.metainfo.xml @ONLY)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/linux/tarnwick.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/${TARNWICK_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/linux/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(size 16 24 32 48 64 128 256)
  install(FILES resources/linux/icons/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME tarnwick.png)
endforeach()
