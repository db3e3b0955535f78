# The download for Windows users, tarnwick-windows-x64.zip in the build
# folder: the program, its Spanish readme and, under licencias/, the licence
# texts of everything built into the program. The texts are read from the
# Debian and npm packages and the library sources the build takes its code
# from, so they follow those packages' versions; a missing one stops the
# configuration.
include(cmake/licences.cmake)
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

boost_licence("${zip_work}/boost.txt")
zip_text(licencias/boost.txt "${zip_work}/boost.txt")

# cmark-gfm and utf8proc: the sources the build and scripts/windows.sh
# build them from.
zip_text(licencias/cmark-gfm.txt "${TARNWICK_CMARK_GFM_SOURCE}/COPYING")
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

mermaid_licences(mermaid_entries)
page_module_licences(editor_entries)
foreach(group IN ITEMS mermaid editor)
  foreach(entry IN LISTS ${group}_entries)
    string(REPLACE "|" ";" texts "${entry}")
    list(POP_FRONT texts name)
    zip_text(licencias/${group}/${name}.txt ${texts})
  endforeach()
endforeach()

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
