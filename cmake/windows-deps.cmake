# The libraries of the Windows build. utf8proc and GoogleTest are built
# statically from Debian's sources into TARNWICK_WINDOWS_DEPS
# (scripts/windows.sh does that); the header-only Boost and nlohmann-json are
# the host's own. Their headers are reached through a folder holding only
# them: /usr/include as a whole would put the host's C library before the
# cross compiler's.
set(TARNWICK_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Prefix holding the Windows builds of utf8proc and GoogleTest")
list(APPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_WINDOWS_DEPS}")

set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(name boost nlohmann)
  if(NOT EXISTS "/usr/include/${name}")
    message(FATAL_ERROR "/usr/include/${name} is missing: install the Debian package that has it")
  endif()
  file(CREATE_LINK "/usr/include/${name}" "${host_headers}/${name}" SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${host_headers}")
# Asio's sockets. ws2_32 is one of the libraries Windows always takes from
# its own folder; mswsock is not, and a DLL of that name beside the program
# would be loaded in its place at start-up. So it is delay-loaded.
find_program(TARNWICK_DLLTOOL ${TARNWICK_MINGW}-dlltool REQUIRED)
set(mswsock_delay "${CMAKE_BINARY_DIR}/libmswsock-delay.a")
execute_process(
  COMMAND "${TARNWICK_DLLTOOL}" --input-def "${CMAKE_SOURCE_DIR}/cmake/mswsock.def"
          --output-delaylib "${mswsock_delay}"
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/mswsock.def")
target_link_libraries(Boost::headers INTERFACE ws2_32 "${mswsock_delay}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_headers}")

# Static libraries of their own: their headers must not ask for DLL imports.
function(tarnwick_static_dependency target file)
  set(path "${TARNWICK_WINDOWS_DEPS}/lib/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: scripts/windows.sh builds it")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${path}"
    INTERFACE_INCLUDE_DIRECTORIES "${TARNWICK_WINDOWS_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()
tarnwick_static_dependency(twk_utf8proc libutf8proc.a UTF8PROC_STATIC)
set(UTF8PROC_LIB twk_utf8proc)
