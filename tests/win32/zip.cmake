# The Windows zip holds the program as built, the readme as Notepad reads it
# best, and a licence text for each part built into the program.
#   cmake -DZIP=… -DPROGRAM=… -DSCRATCH=… -P zip.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ZIP}" WORKING_DIRECTORY "${SCRATCH}"
                COMMAND_ERROR_IS_FATAL ANY)

foreach(name tarnwick.exe LEEME.txt licencias/boost.txt licencias/cmark-gfm.txt
             licencias/utf8proc.txt licencias/nlohmann-json.txt licencias/mingw-w64.txt
             licencias/gcc.txt licencias/GPL-3.txt licencias/mermaid/mermaid.txt
             licencias/mermaid/d3.txt licencias/mermaid/dompurify.txt
             licencias/mermaid/js-yaml.txt licencias/editor/codemirror-view.txt
             licencias/editor/crelt.txt)
  if(NOT EXISTS "${SCRATCH}/${name}")
    message(FATAL_ERROR "${ZIP} has no ${name}")
  endif()
  file(SIZE "${SCRATCH}/${name}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "${name} is empty in ${ZIP}")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${PROGRAM}" "${SCRATCH}/tarnwick.exe"
                RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the tarnwick.exe in ${ZIP} is not ${PROGRAM}")
endif()

# In hex, as file(READ) would turn CRLF into LF.
file(READ "${SCRATCH}/LEEME.txt" hex HEX)
if(NOT hex MATCHES "^efbbbf")
  message(FATAL_ERROR "LEEME.txt does not start with a UTF-8 byte order mark")
endif()
string(REGEX MATCHALL ".." bytes "${hex}")
list(JOIN bytes " " bytes)
string(REPLACE "0d 0a" "crlf" bytes "${bytes}")
if(bytes MATCHES "(^| )0[ad]( |$)" OR NOT bytes MATCHES "crlf")
  message(FATAL_ERROR "LEEME.txt has line ends other than CRLF")
endif()
