cmake_minimum_required(VERSION 3.25)
# Configures the project afresh with -DQX9_EXTRA_PROGRAMS naming two folders made
# here, each holding a program, and fails unless each program has become a target:
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P configure_with_folders.cmake
set(names first second)
set(folders "")
file(REMOVE_RECURSE ${WORK_DIR})
foreach(name IN LISTS names)
  file(WRITE ${WORK_DIR}/${name}/CMakeLists.txt "qx9_program(listed_${name} listed_${name}.cpp)\n")
  file(WRITE ${WORK_DIR}/${name}/listed_${name}.cpp
       "#include \"qx9/runtime/program_registry.h\"\n"
       "static int listed_${name}_main(int, char*[]) { return 0; }\n"
       "QX9_PROGRAM(listed_${name}, listed_${name}_main, kConsole);\n")
  list(APPEND folders ${WORK_DIR}/${name})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                        "-DQX9_EXTRA_PROGRAMS=${folders}"
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE complained)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with QX9_EXTRA_PROGRAMS=${folders} failed:\n${complained}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target help OUTPUT_VARIABLE targets)
foreach(name IN LISTS names)
  if(NOT said MATCHES "Programs of your own from ${WORK_DIR}/${name}\n")
    message(FATAL_ERROR "the folder ${name} was not taken:\n${said}")
  endif()
  if(NOT targets MATCHES "listed_${name}_executable")
    message(FATAL_ERROR "no executable for listed_${name}:\n${targets}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
