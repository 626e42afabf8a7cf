# cmake -DNM=nm -DMODULE=module.so -DOUTPUT=imports.list -P window_module_imports.cmake
# The linker's dynamic list of what the program exports for the window module, read from the built
# module: every symbol it leaves undefined (what it takes from the program; those of its libraries
# match nothing in the program), and every object it defines as weak or unique (a static of an inline
# function, a template's static member, a vtable), so that the program's copy stays the only one.
# Versioned names are the system libraries' own.
execute_process(COMMAND ${NM} --dynamic --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list the symbols of ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ @]+) [UwvVu]( |$)")
    string(APPEND names "  \"${CMAKE_MATCH_1}\";\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${MODULE} takes nothing from the program: not the window module?")
endif()
file(WRITE ${OUTPUT} "{\n${names}};\n")
