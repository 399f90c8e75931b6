cmake_minimum_required(VERSION 3.25)
# Fails on an include against the direction of the layers:
#   cmake -DSOURCE_DIR=<tree> -P check_layers.cmake
# Each folder may include its own headers and those of the folders its rule
# names; a program includes only the programs' SDK, the run time and the LCD driver.
set(rules
  "qx9/machine="
  "qx9/boards=qx9/machine"
  "qx9/dos=qx9/machine"
  "qx9/os=qx9/machine qx9/boards qx9/dos"
  "qx9/cpu=qx9/machine qx9/boards qx9/dos qx9/os"
  "qx9/http=qx9/machine"
  "qx9/gateway=qx9/machine qx9/dos qx9/os qx9/http"
  "qx9/runtime=qx9/machine qx9/os"
  "cgi=qx9/machine qx9/os qx9/runtime"
  "qx9/board_view=qx9/machine qx9/boards qx9/os qx9/http"
  "qx9/scenario=qx9/machine qx9/boards qx9/dos qx9/os qx9/http qx9/gateway"
  "qx9=qx9/machine qx9/boards qx9/dos qx9/os qx9/cpu qx9/http qx9/gateway qx9/runtime qx9/board_view qx9/scenario"
  "echo=cgi qx9/runtime"
  "forms=cgi qx9/runtime boardio"
  "boardio=cgi qx9/runtime"
  "setup=cgi qx9/runtime"
)

set(violations "")
foreach(rule IN LISTS rules)
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(LENGTH parts count)
  set(allowed "${layer}")
  if(count GREATER 1)
    list(GET parts 1 below)
    string(REPLACE " " ";" below "${below}")
    list(APPEND allowed ${below})
  endif()
  file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
      get_filename_component(folder "${header}" DIRECTORY)
      if(folder STREQUAL "" OR folder IN_LIST allowed)
        continue()
      endif()
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      string(APPEND violations "  ${shown} includes ${header}, above ${layer}\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes against the layers:\n${violations}")
endif()
