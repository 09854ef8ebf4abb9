# Writes OUTPUT: a C++ source holding the bytes of INPUT as SYMBOL.
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
file(WRITE "${OUTPUT}"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[] = {${_bytes} 0};\n"
  "extern const std::size_t ${SYMBOL}_size = ${_size};\n")
