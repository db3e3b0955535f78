# The licence texts of what is built into the program, for the packages that
# ship it (the Windows zip, the Debian package). The texts are read from the
# Debian and npm packages the build takes its code from, so they follow those
# packages' versions; a missing one stops the configuration.

# Writes FILE only when its content changes, so that configuring again
# does not make what depends on it again.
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

# Boost's Debian copyright covers every Boost library and tool (2 MB); the
# headers compiled in are all under the Boost Software License, so its text
# is what ships. Writes it to FILE.
function(boost_licence file)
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
  write_if_changed("${file}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${boost_copyright}")
endfunction()

# Sets VAR to one entry for each npm package named, "NAME|TEXT|…": a name
# for the package's licence and the files of its text, found in the package
# or else under resources/windows/licences/. WHY says how the program holds
# the packages, for the message when a licence is missing.
function(npm_licences var why)
  set(entries "")
  foreach(package IN LISTS ARGN)
    set(dir "${CMAKE_SOURCE_DIR}/node_modules/${package}")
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
        message(FATAL_ERROR "${why} ${package}, but there is no licence of it in ${dir} nor ${texts}")
      endif()
    endif()
    list(JOIN texts "|" texts)
    list(APPEND entries "${name}|${texts}")
  endforeach()
  set(${var} "${entries}" PARENT_SCOPE)
endfunction()

# Sets VAR to one entry, as npm_licences gives them, for each package whose
# files the page loads as its own modules (the editor's, served under
# js/vendor/ as TARNWICK_PINNED lists them); mermaid's bundle has its own.
function(page_module_licences var)
  set(packages "")
  set(pinned ${TARNWICK_PINNED})
  while(pinned)
    list(POP_FRONT pinned name source)
    if(source MATCHES "^((@[^/]+/)?[^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL "mermaid")
      list(APPEND packages "${CMAKE_MATCH_1}")
    endif()
  endwhile()
  list(REMOVE_DUPLICATES packages)
  npm_licences(entries "the page loads" ${packages})
  set(${var} "${entries}" PARENT_SCOPE)
endfunction()

# Sets VAR to one entry for mermaid and for each package its mermaid.min.js
# bundles, "NAME|TEXT|…": a name for the package's licence and the files of
# its text. The source map names each file the bundle was built from. Files
# from outside any node_modules folder are mermaid's own, or come from the
# few bundles known below; anything else stops the build until its licence
# is looked into. Packages that npm does not install (mermaid bundled them
# from its own build's packages) have their licence under
# resources/windows/licences/.
function(mermaid_licences var)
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
                          "${CMAKE_CURRENT_FUNCTION_LIST_FILE}: find its licence and name it there")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  npm_licences(entries "mermaid.min.js bundles" ${packages})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${mermaid_map}")
  set(${var} "${entries}" PARENT_SCOPE)
endfunction()
