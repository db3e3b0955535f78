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

# The licence texts of what the program holds: its own notice, then Boost's
# and nlohmann-json's headers compiled into it, cmark-gfm built into it from
# its sources, mermaid with every package its bundle holds, and the editor's
# modules. The libraries it links dynamically come with their own packages'
# texts.
include(cmake/licences.cmake)
set(deb_work ${CMAKE_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${deb_work})
boost_licence(${deb_work}/boost.txt)
debian_copyright(json_copyright /usr/include/nlohmann/json.hpp)
mermaid_licences(mermaid_entries)
page_module_licences(editor_entries)
set(copyright "Tarnwick\nCopyright (C) 2026 Brenholt\n\n"
  "El programa incluye el código de los componentes siguientes, cada uno bajo su licencia.\n")
function(copyright_part title)
  set(part "\n==== ${title} ====\n\n")
  foreach(text_file IN LISTS ARGN)
    file(READ "${text_file}" text)
    string(APPEND part "${text}")
  endforeach()
  set(copyright "${copyright}${part}" PARENT_SCOPE)
endfunction()
copyright_part("Boost" ${deb_work}/boost.txt)
copyright_part("nlohmann-json" ${json_copyright})
copyright_part("cmark-gfm" "${TARNWICK_CMARK_GFM_SOURCE}/COPYING")
foreach(entry IN LISTS mermaid_entries)
  string(REPLACE "|" ";" texts "${entry}")
  list(POP_FRONT texts name)
  copyright_part("${name} (en mermaid.min.js)" ${texts})
endforeach()
foreach(entry IN LISTS editor_entries)
  string(REPLACE "|" ";" texts "${entry}")
  list(POP_FRONT texts name)
  copyright_part("${name} (en el editor)" ${texts})
endforeach()
string(JOIN "" copyright ${copyright})
write_if_changed(${deb_work}/copyright "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_copyright}")
install(FILES ${deb_work}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` in the release build makes the Debian package. The shared
# libraries the program links become its dependencies; the window's library
# and the PDF export's browser are loaded or started only when wanted, so
# they are recommended, with the colour emoji font the page's icons use and
# the Spanish dictionary the window checks spelling with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR Brenholt)
set(CPACK_PACKAGE_CONTACT "Brenholt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ver y editar documentos Markdown con vista previa")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tarnwick muestra los archivos Markdown de una carpeta como un árbol, los presenta\n"
  "formateados y los edita junto a una vista previa en vivo. Busca en toda la carpeta\n"
  "y exporta a PDF con los diagramas Mermaid dibujados.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-0, chromium, fonts-noto-color-emoji, hunspell-es")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
