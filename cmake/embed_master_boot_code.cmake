# Turns the assembled 512-byte image into a C++ source that defines it.
file(READ ${INPUT} HEX HEX)
string(LENGTH "${HEX}" HEX_LENGTH)
math(EXPR SIZE "${HEX_LENGTH} / 2")
if(NOT SIZE EQUAL 512)
  message(FATAL_ERROR "master boot code image is ${SIZE} bytes, not 512")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
file(WRITE ${OUTPUT}
"// Generated from disk/master_boot_code.asm at build time; do not edit.\n"
"#include \"disk/master_boot_code.h\"\n"
"namespace quelm {\n"
"const Sector& MasterBootCodeImage() {\n"
"  static const Sector kImage = {${BYTES}};\n"
"  return kImage;\n"
"}\n"
"}  // namespace quelm\n")
