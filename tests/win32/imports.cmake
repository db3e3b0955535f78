# The program may import at start-up only from libraries that Windows always
# takes from its own folder (the "known DLLs"): any other is loaded on first
# use and from the system folder only, so a DLL planted beside the program
# can never stand in for it.
#   cmake -DOBJDUMP=… -DPROGRAM=… -P imports.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed KERNEL32.dll msvcrt.dll WS2_32.dll)
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${headers}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${PROGRAM}: is it a Windows program?")
endif()
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "${PROGRAM} imports ${name} at start-up")
  endif()
endforeach()
