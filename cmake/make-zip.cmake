# Packs the Windows zip from the program and the texts cmake/windows-zip.cmake
# names in MANIFEST.
#   cmake -DPROGRAM=… -DMANIFEST=… -DSTAGE=… -DZIP=… -DOUTPUT=… -P make-zip.cmake
#
# The same inputs give the same zip, byte for byte: fixed dates and
# permissions, names in a fixed order, and no owner or time fields beyond
# the zip's own.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY_FILE "${PROGRAM}" "${STAGE}/tarnwick.exe")
set(names tarnwick.exe)

# Text for Notepad: UTF-8 with a byte order mark and CRLF line ends.
string(ASCII 239 187 191 bom)
function(zip_text name)
  list(LENGTH ARGN parts)
  set(text "")
  foreach(source IN LISTS ARGN)
    file(READ "${source}" part)
    string(REGEX REPLACE "^${bom}" "" part "${part}")
    if(parts GREATER 1)
      get_filename_component(title "${source}" NAME)
      string(APPEND text "==> ${title} <==\n\n")
    endif()
    string(APPEND text "${part}\n")
  endforeach()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "\n+$" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${STAGE}/${name}" "${bom}${text}")
  set(names ${names} "${name}" PARENT_SCOPE)
endfunction()
include("${MANIFEST}")

list(SORT names)
list(TRANSFORM names PREPEND "${STAGE}/" OUTPUT_VARIABLE files)
file(CHMOD ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND touch -d "1980-01-01 00:00:00 UTC" ${files} COMMAND_ERROR_IS_FATAL ANY)
# zip adds to an archive that exists: start from none.
file(REMOVE "${OUTPUT}.new")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                        "${ZIP}" -q -X -D -9 "${OUTPUT}.new" ${names}
                WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
