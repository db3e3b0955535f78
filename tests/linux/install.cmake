# `cmake --install` puts the program, its menu entry, icons, AppStream
# metadata and manual page where a Linux desktop looks for them, and the
# entry and metadata pass their validators.
#   cmake -DBUILD=… -DSCRATCH=… -P install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${SCRATCH}/usr"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(expected bin/tarnwick share/applications/tarnwick.desktop
    share/metainfo/com.brenholt.tarnwick.metainfo.xml share/man/man1/tarnwick.1
    share/doc/tarnwick/copyright)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tarnwick.png)
endforeach()
foreach(name IN LISTS expected)
  if(NOT EXISTS "${SCRATCH}/usr/${name}")
    message(FATAL_ERROR "the install has no ${name}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${SCRATCH}/usr" "${SCRATCH}/usr/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the install holds ${installed}, expected ${expected}")
endif()

# Each icon is the size its folder names: a PNG's width and height follow
# its signature and the IHDR chunk's length and name.
foreach(size 16 24 32 48 64 128 256)
  set(icon "${SCRATCH}/usr/share/icons/hicolor/${size}x${size}/apps/tarnwick.png")
  file(READ "${icon}" width OFFSET 16 LIMIT 4 HEX)
  file(READ "${icon}" height OFFSET 20 LIMIT 4 HEX)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "the ${size} px icon is ${width}x${height}")
  endif()
endforeach()

function(validate)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed:\n${out}")
  endif()
endfunction()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(APPSTREAMCLI appstreamcli REQUIRED)
validate("${DESKTOP_FILE_VALIDATE}" "${SCRATCH}/usr/share/applications/tarnwick.desktop")
validate("${APPSTREAMCLI}" validate --no-net
         "${SCRATCH}/usr/share/metainfo/com.brenholt.tarnwick.metainfo.xml")
