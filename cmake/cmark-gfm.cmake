# cmark-gfm, built from source as part of this project, for Linux and
# Windows alike: the orig tarball of Debian 13's package, pinned by its
# SHA-256 (Debian 12's 0.29.0.gfm.6 takes time quadratic in the length of
# some paragraphs, such as long tables with inline markup). Compiled with the
# project's compiler and flags, so the sanitizer builds see into it too.
#
# The tarball is fetched once (scripts/debian-source.sh) into
# TARNWICK_DEPS_CACHE, shared by every build folder of the clone; each build
# folder unpacks and patches its own copy when the tarball or a patch
# changes. Defines the library `cmark_gfm` (with the extensions), the
# program `cmark_gfm_cli` (built only when asked for: the benchmarks measure
# against it) and TARNWICK_CMARK_GFM_SOURCE, the unpacked sources.
set(TARNWICK_CMARK_GFM_VERSION 0.29.0.gfm.13)
set(TARNWICK_CMARK_GFM_SHA256 5abc61798ebd9de5660bc076443c07abad2b8d15dbc11094a3a79644b8ad243a)
set(TARNWICK_DEPS_CACHE "${CMAKE_SOURCE_DIR}/build-deps" CACHE PATH
    "Folder keeping the library sources fetched for the build, shared by the build folders")

set(cmark_tarball "${TARNWICK_DEPS_CACHE}/cmark-gfm_${TARNWICK_CMARK_GFM_VERSION}.orig.tar.gz")
if(EXISTS "${cmark_tarball}")
  file(SHA256 "${cmark_tarball}" cmark_sha256)
endif()
if(NOT cmark_sha256 STREQUAL TARNWICK_CMARK_GFM_SHA256)
  message(STATUS "Fetching cmark-gfm ${TARNWICK_CMARK_GFM_VERSION} from Debian's sources")
  file(MAKE_DIRECTORY "${TARNWICK_DEPS_CACHE}")
  execute_process(
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" cmark-gfm trixie
            ${TARNWICK_CMARK_GFM_SHA256} "${cmark_tarball}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not fetch the sources of cmark-gfm ${TARNWICK_CMARK_GFM_VERSION}")
  endif()
endif()

# Our changes, applied in order: each thread gets its own table of the
# characters that start inline syntax, so that documents are parsed on
# several threads at once; and the autolink extension looks one byte back
# with an offset of the pointer's own type (its unsigned arithmetic wrapped
# around, which UndefinedBehaviorSanitizer stops at).
set(cmark_patches "${CMAKE_SOURCE_DIR}/cmake/cmark-gfm-thread-local.patch"
                  "${CMAKE_SOURCE_DIR}/cmake/cmark-gfm-autolink-offset.patch")
set(cmark_want "${TARNWICK_CMARK_GFM_SHA256}")
foreach(patch IN LISTS cmark_patches)
  file(SHA256 "${patch}" patch_sha256)
  string(APPEND cmark_want " ${patch_sha256}")
endforeach()
set(TARNWICK_CMARK_GFM_SOURCE "${CMAKE_BINARY_DIR}/cmark-gfm-source/cmark-gfm-${TARNWICK_CMARK_GFM_VERSION}")
set(cmark_stamp "${CMAKE_BINARY_DIR}/cmark-gfm-source/stamp")
if(EXISTS "${cmark_stamp}")
  file(READ "${cmark_stamp}" cmark_have)
endif()
if(NOT cmark_have STREQUAL cmark_want)
  file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/cmark-gfm-source")
  file(ARCHIVE_EXTRACT INPUT "${cmark_tarball}" DESTINATION "${CMAKE_BINARY_DIR}/cmark-gfm-source")
  find_program(TARNWICK_PATCH patch REQUIRED)
  foreach(patch IN LISTS cmark_patches)
    execute_process(
      COMMAND "${TARNWICK_PATCH}" -p1 --forward --quiet -i "${patch}"
      WORKING_DIRECTORY "${TARNWICK_CMARK_GFM_SOURCE}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(WRITE "${cmark_stamp}" "${cmark_want}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${cmark_tarball}" ${cmark_patches})

# What the library's own build would configure; the compilers we build with
# have all of it. The public headers go into a folder of their own, as an
# installed library's would: its sources' folders also hold private headers
# named like ours (render.h, html.h).
set(cmark_private "${CMAKE_BINARY_DIR}/cmark-gfm-source/private")
set(cmark_public "${CMAKE_BINARY_DIR}/cmark-gfm-source/include")
# In a function of its own, so that the version's parts, named as our own
# project's are, stay its own.
function(cmark_gfm_configure)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.gfm\\.([0-9]+)$" version
         "${TARNWICK_CMARK_GFM_VERSION}")
  set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
  set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
  set(PROJECT_VERSION_GFM ${CMAKE_MATCH_4})
  configure_file("${TARNWICK_CMARK_GFM_SOURCE}/src/cmark-gfm_version.h.in"
                 "${cmark_public}/cmark-gfm_version.h")
  set(HAVE_STDBOOL_H ON)
  set(HAVE___BUILTIN_EXPECT ON)
  set(HAVE___ATTRIBUTE__ ON)
  configure_file("${TARNWICK_CMARK_GFM_SOURCE}/src/config.h.in" "${cmark_private}/config.h")
endfunction()
cmark_gfm_configure()
foreach(header IN ITEMS src/cmark-gfm.h src/cmark-gfm-extension_api.h
                        extensions/cmark-gfm-core-extensions.h)
  configure_file("${TARNWICK_CMARK_GFM_SOURCE}/${header}" "${cmark_public}" COPYONLY)
endforeach()

set(cmark_sources "")
foreach(name IN ITEMS arena blocks buffer cmark cmark_ctype commonmark footnotes houdini_href_e
                      houdini_html_e houdini_html_u html inlines iterator latex linked_list man map
                      node plaintext plugin references registry render scanners syntax_extension
                      utf8 xml)
  list(APPEND cmark_sources "${TARNWICK_CMARK_GFM_SOURCE}/src/${name}.c")
endforeach()
foreach(name IN ITEMS autolink core-extensions ext_scanners strikethrough table tagfilter tasklist)
  list(APPEND cmark_sources "${TARNWICK_CMARK_GFM_SOURCE}/extensions/${name}.c")
endforeach()
set(cmark_private_includes
  "${TARNWICK_CMARK_GFM_SOURCE}/src" "${TARNWICK_CMARK_GFM_SOURCE}/extensions" "${cmark_private}")
add_library(cmark_gfm STATIC ${cmark_sources})
set_target_properties(cmark_gfm PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(cmark_gfm SYSTEM PUBLIC "${cmark_public}")
target_include_directories(cmark_gfm PRIVATE ${cmark_private_includes})
target_compile_definitions(cmark_gfm PUBLIC CMARK_GFM_STATIC_DEFINE
                                            CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
include(GenerateExportHeader)
generate_export_header(cmark_gfm BASE_NAME cmark-gfm
                       EXPORT_FILE_NAME "${cmark_public}/cmark-gfm_export.h")

add_executable(cmark_gfm_cli EXCLUDE_FROM_ALL "${TARNWICK_CMARK_GFM_SOURCE}/src/main.c")
set_target_properties(cmark_gfm_cli PROPERTIES OUTPUT_NAME cmark-gfm
                      C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(cmark_gfm_cli PRIVATE ${cmark_private_includes})
target_link_libraries(cmark_gfm_cli PRIVATE cmark_gfm)
