# cmake -DINPUT=file -DOUTPUT=header.hpp -DSYMBOL=name -P embed_file.cmake
# Writes a header that defines the bytes of INPUT as `inline constexpr std::string_view SYMBOL`.
if(NOT INPUT OR NOT OUTPUT OR NOT SYMBOL)
  message(FATAL_ERROR "embed_file.cmake needs INPUT, OUTPUT and SYMBOL")
endif()
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
# Twenty bytes to a line of the array.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){20})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by embed_file.cmake; do not edit.\n"
"#pragma once\n"
"#include <string_view>\n\n"
"namespace mvmix_fit {\n"
"inline constexpr char ${SYMBOL}Bytes[${size} + 1] = {\n    ${bytes}'\\0'};\n"
"inline constexpr std::string_view ${SYMBOL}{${SYMBOL}Bytes, ${size}};\n"
"}  // namespace mvmix_fit\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
