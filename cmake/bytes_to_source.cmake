# cmake -DINPUT=file -DOUTPUT=source.cpp -P bytes_to_source.cmake: the file as the byte span
# lumavrik::shell::window_icon_png().
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include \"shell/window_icon.hpp\"\n\n"
  "namespace lumavrik::shell {\nnamespace {\nconst unsigned char kBytes[] = {\n${_bytes}\n};\n}  // namespace\n\n"
  "std::span<const unsigned char> window_icon_png() {\n  return kBytes;\n}\n\n}  // namespace lumavrik::shell\n")
