# Assembles the master boot code and embeds the 512-byte image in the core
# library as a generated source file.
set(QUELM_MBR_ASM ${CMAKE_SOURCE_DIR}/disk/master_boot_code.asm)
set(QUELM_MBR_BIN ${CMAKE_BINARY_DIR}/master_boot_code.bin)
set(QUELM_MBR_IMAGE_SOURCE ${CMAKE_BINARY_DIR}/master_boot_code_image.cpp)

add_custom_command(
  OUTPUT ${QUELM_MBR_BIN}
  COMMAND ${NASM_EXECUTABLE} -f bin -o ${QUELM_MBR_BIN} ${QUELM_MBR_ASM}
  DEPENDS ${QUELM_MBR_ASM}
  COMMENT "Assembling the master boot code")

add_custom_command(
  OUTPUT ${QUELM_MBR_IMAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QUELM_MBR_BIN} -DOUTPUT=${QUELM_MBR_IMAGE_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_master_boot_code.cmake
  DEPENDS ${QUELM_MBR_BIN} ${CMAKE_SOURCE_DIR}/cmake/embed_master_boot_code.cmake
  COMMENT "Embedding the master boot code image")

add_custom_target(quelm_master_boot_code DEPENDS ${QUELM_MBR_IMAGE_SOURCE})
