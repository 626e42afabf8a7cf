# The window module's bytes as an object file of the program, between the symbols
# lumavrik_window_module_start and lumavrik_window_module_end. The assembler copies the file with
# .incbin; no compiler cache sits in between, so the bytes are always those of the module just built.
# Beside it, LUMAVRIK_WINDOW_MODULE_IMPORTS: the linker's list of the program's symbols that the
# module uses, the only ones the program exports.
set(_blob_source ${CMAKE_CURRENT_BINARY_DIR}/generated/window_module_blob.S)
set(LUMAVRIK_WINDOW_MODULE_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/generated/window_module_blob.o)
file(GENERATE OUTPUT ${_blob_source} CONTENT "\
  .section .rodata.lumavrik_window_module,\"a\"
  .balign 64
  .globl lumavrik_window_module_start
lumavrik_window_module_start:
  .incbin \"$<TARGET_FILE:lumavrik_window>\"
  .globl lumavrik_window_module_end
lumavrik_window_module_end:
  .section .note.GNU-stack,\"\",@progbits
")
add_custom_command(
  OUTPUT ${LUMAVRIK_WINDOW_MODULE_OBJECT}
  COMMAND ${CMAKE_C_COMPILER} -c ${_blob_source} -o ${LUMAVRIK_WINDOW_MODULE_OBJECT}
  DEPENDS lumavrik_window ${_blob_source}
  COMMENT "Carrying the window module inside the program"
  VERBATIM)

set(LUMAVRIK_WINDOW_MODULE_IMPORTS ${CMAKE_CURRENT_BINARY_DIR}/generated/window_module_imports.list)
add_custom_command(
  OUTPUT ${LUMAVRIK_WINDOW_MODULE_IMPORTS}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:lumavrik_window>
          -DOUTPUT=${LUMAVRIK_WINDOW_MODULE_IMPORTS} -P ${CMAKE_CURRENT_LIST_DIR}/window_module_imports.cmake
  DEPENDS lumavrik_window ${CMAKE_CURRENT_LIST_DIR}/window_module_imports.cmake
  COMMENT "Listing what the window module takes from the program"
  VERBATIM)
