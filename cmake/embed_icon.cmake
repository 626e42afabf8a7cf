# The window's 512 x 512 icon, carried inside the program as a byte array (window_icon_data.hpp).
set(_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/window_icon.png)
set(LUMAVRIK_ICON_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/shell/window_icon_data.cpp)
add_custom_command(
  OUTPUT ${LUMAVRIK_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_icon_png} -DOUTPUT=${LUMAVRIK_ICON_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/bytes_to_source.cmake
  DEPENDS ${_icon_png} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/bytes_to_source.cmake
  COMMENT "Embedding the window icon"
  VERBATIM)
