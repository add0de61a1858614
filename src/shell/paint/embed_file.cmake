# Turns a binary file into a C++ source with one string literal.
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -P embed_file.cmake
# Every byte is written as a \x escape, so no escape can swallow the next byte.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REPEAT "." 128 line)
string(REGEX REPLACE "(${line})" "\\1;" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" text "${hex}")
string(REPLACE ";" "\"\n\"" text "${text}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated at build time from ${source}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace hr::shell {\n\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const std::size_t ${NAME}_size;\n\n"
  "const unsigned char ${NAME}[] =\n\"${text}\";\n"
  "const std::size_t ${NAME}_size = ${bytes};\n\n"
  "}  // namespace hr::shell\n")
file(RENAME "${OUT}.tmp" "${OUT}")
