# The download for Windows users, tarnwick-windows-x64.zip in the build
# folder: the program, its Spanish readme and, under licencias/, the licence
# texts of everything built into the program. The texts are read from the
# Debian and npm packages and the library sources the build takes its code
# from, so they follow those packages' versions; a missing one stops the
# configuration.
find_program(TARNWICK_ZIP_PROGRAM zip REQUIRED)
set(TARNWICK_ZIP "${CMAKE_BINARY_DIR}/tarnwick-windows-x64.zip")
set(zip_work "${CMAKE_BINARY_DIR}/windows-zip")
file(MAKE_DIRECTORY "${zip_work}")

# The zip's text files, written out below as zip_text(NAME SOURCES…) calls
# for cmake/make-zip.cmake; a text of several sources joins them.
set(zip_names "")
set(zip_manifest "")
set(zip_sources "")
function(zip_text name)
  foreach(source IN LISTS ARGN)
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "${source} is missing: the Windows zip needs it for ${name}")
    endif()
  endforeach()
  if(name IN_LIST zip_names)
    message(FATAL_ERROR "two texts would be ${name} in the Windows zip")
  endif()
  list(JOIN ARGN "\" \"" quoted)
  set(zip_names ${zip_names} "${name}" PARENT_SCOPE)
  set(zip_manifest "${zip_manifest}zip_text(\"${name}\" \"${quoted}\")\n" PARENT_SCOPE)
  set(zip_sources ${zip_sources} ${ARGN} PARENT_SCOPE)
endfunction()

# Writes FILE only when its content changes, so that configuring again
# does not make the zip again.
function(write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  configure_file("${file}.new" "${file}" COPYONLY)
  file(REMOVE "${file}.new")
endfunction()

# The Debian copyright file of the package holding FILE.
function(debian_copyright var file)
  execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT owner MATCHES "^([^:, ]+)[^\n]*: ")
    message(FATAL_ERROR "no Debian package holds ${file}")
  endif()
  set(${var} "/usr/share/doc/${CMAKE_MATCH_1}/copyright" PARENT_SCOPE)
endfunction()

# The one file matching PATTERN.
function(one_file var pattern)
  file(GLOB found "${pattern}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one file ${pattern}, found ${count}")
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

# A library of the cross compiler's, by the path it links it from.
function(compiler_file var name)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  cmake_path(NORMAL_PATH path)
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

zip_text(LEEME.txt "${CMAKE_SOURCE_DIR}/resources/windows/LEEME.txt")

# Boost's Debian copyright covers every Boost library and tool (2 MB); the
# headers compiled in here are all under the Boost Software License, so its
# text is what ships.
debian_copyright(boost_copyright /usr/include/boost/version.hpp)
file(READ "${boost_copyright}" text)
if(NOT text MATCHES "\nLicense: BSL-1.0\n( [^\n]*\n)+")
  message(FATAL_ERROR "no Boost Software License text in ${boost_copyright}")
endif()
string(REGEX REPLACE "^\nLicense: BSL-1.0\n" "" text "${CMAKE_MATCH_0}")
string(REPLACE "\n " "\n" text "\n${text}")
while(text MATCHES "\n\\.\n")
  string(REPLACE "\n.\n" "\n\n" text "${text}")
endwhile()
string(REGEX REPLACE "^\n" "" text "${text}")
write_if_changed("${zip_work}/boost.txt" "${text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${boost_copyright}")
zip_text(licencias/boost.txt "${zip_work}/boost.txt")

# cmark-gfm and utf8proc: the sources scripts/windows.sh builds them from.
one_file(cmark_licence "${TARNWICK_WINDOWS_DEPS}/src/cmark-gfm-*/COPYING")
zip_text(licencias/cmark-gfm.txt "${cmark_licence}")
one_file(utf8proc_licence "${TARNWICK_WINDOWS_DEPS}/src/utf8proc-*/LICENSE.md")
zip_text(licencias/utf8proc.txt "${utf8proc_licence}")
debian_copyright(json_copyright /usr/include/nlohmann/json.hpp)
zip_text(licencias/nlohmann-json.txt "${json_copyright}")

# The program is linked statically: the MinGW-w64 start-up code and
# winpthreads, and GCC's libstdc++ and libgcc, whose runtime exception
# refers to the GPL's text.
compiler_file(winpthread libwinpthread.a)
debian_copyright(mingw_copyright "${winpthread}")
zip_text(licencias/mingw-w64.txt "${mingw_copyright}")
compiler_file(libstdcxx libstdc++.a)
debian_copyright(gcc_copyright "${libstdcxx}")
zip_text(licencias/gcc.txt "${gcc_copyright}")
zip_text(licencias/GPL-3.txt /usr/share/common-licenses/GPL-3)

# mermaid.min.js bundles other packages: its source map names each file it
# was built from. Files from outside any node_modules folder are mermaid's
# own, or come from the few bundles known below; anything else stops the
# build until its licence is looked into. Packages that npm does not install
# (mermaid bundled them from its own build's packages) have their licence
# under resources/windows/licences/.
set(node_modules "${CMAKE_SOURCE_DIR}/node_modules")
set(mermaid_map "${node_modules}/mermaid/dist/mermaid.min.js.map")
if(NOT EXISTS "${mermaid_map}")
  message(FATAL_ERROR "${mermaid_map} is missing: the npm packages are not installed")
endif()
file(READ "${mermaid_map}" map)
string(JSON sources GET "${map}" sources)
string(REGEX MATCHALL "\"[^\"]*\"" sources "${sources}")
set(packages mermaid)
foreach(source IN LISTS sources)
  if(source MATCHES ".*node_modules/((@[^/]+/)?[^/]+)/")
    list(APPEND packages "${CMAKE_MATCH_1}")
  elseif(source MATCHES "^\"\\.\\./(src/|package\\.json\")")
  elseif(source MATCHES "^\"\\.\\./\\.\\./parser/")
    # The parser package from mermaid's own repository.
    list(APPEND packages @mermaid-js/parser)
  elseif(source MATCHES "^\"webpack://LIB/")
    # vscode-uri's own prebuilt bundle.
    list(APPEND packages vscode-uri)
  else()
    message(FATAL_ERROR "mermaid.min.js holds ${source}, from no package known to "
                        "${CMAKE_CURRENT_LIST_FILE}: find its licence and name it there")
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)
foreach(package IN LISTS packages)
  set(dir "${node_modules}/${package}")
  file(GLOB files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  set(texts "")
  foreach(file IN LISTS files)
    string(TOUPPER "${file}" upper)
    if(upper MATCHES "^(LICEN[CS]E|COPYING|NOTICE)([-.][A-Z0-9]+)?(\\.(TXT|MD))?$")
      list(APPEND texts "${dir}/${file}")
    endif()
  endforeach()
  string(REGEX REPLACE "^@([^/]+)/" "\\1-" name "${package}")
  if(NOT texts)
    set(texts "${CMAKE_SOURCE_DIR}/resources/windows/licences/${name}.txt")
    if(NOT EXISTS "${texts}")
      message(FATAL_ERROR "mermaid.min.js bundles ${package}, but there is no licence of it "
                          "in ${dir} nor ${texts}")
    endif()
  endif()
  zip_text(licencias/mermaid/${name}.txt ${texts})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${mermaid_map}")

set(zip_manifest_file "${zip_work}/manifest.cmake")
write_if_changed("${zip_manifest_file}" "${zip_manifest}")
add_custom_command(OUTPUT "${TARNWICK_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:tarnwick> -DMANIFEST=${zip_manifest_file}
          -DSTAGE=${zip_work}/stage -DZIP=${TARNWICK_ZIP_PROGRAM} -DOUTPUT=${TARNWICK_ZIP}
          -P "${CMAKE_SOURCE_DIR}/cmake/make-zip.cmake"
  DEPENDS tarnwick $<TARGET_FILE:tarnwick> "${CMAKE_SOURCE_DIR}/cmake/make-zip.cmake"
          "${zip_manifest_file}" ${zip_sources}
  COMMENT "Packing ${TARNWICK_ZIP}"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS "${TARNWICK_ZIP}")
