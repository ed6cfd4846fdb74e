# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -P EmbedBytes.cmake:
# writes a C++ unit defining `extern const unsigned char NAME[]` with the
# file's bytes and `extern const unsigned long NAME_size`, so a data file of
# ours is compiled into the program (replacing the file replaces the data).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\nextern const unsigned char ${NAME}[] = {\n${bytes}0x00};\nextern const unsigned long ${NAME}_size = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
