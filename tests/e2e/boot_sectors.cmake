# Assembles the partition boot sector that the QEMU boot tests install
# behind the master boot code.
set(QUELM_REPORT_BOOT_SECTOR_ASM ${CMAKE_CURRENT_LIST_DIR}/boot/report_boot_sector.asm)
set(QUELM_REPORT_BOOT_SECTOR_BIN ${CMAKE_CURRENT_BINARY_DIR}/report_boot_sector.bin)

add_custom_command(
  OUTPUT ${QUELM_REPORT_BOOT_SECTOR_BIN}
  COMMAND ${NASM_EXECUTABLE} -f bin -o ${QUELM_REPORT_BOOT_SECTOR_BIN} ${QUELM_REPORT_BOOT_SECTOR_ASM}
  DEPENDS ${QUELM_REPORT_BOOT_SECTOR_ASM}
  COMMENT "Assembling the test partition boot sector")
add_custom_target(quelm_test_boot_sectors DEPENDS ${QUELM_REPORT_BOOT_SECTOR_BIN})

if(TARGET e2e_tests)
  add_dependencies(e2e_tests quelm_test_boot_sectors)
  target_compile_definitions(e2e_tests PRIVATE
    QUELM_REPORT_BOOT_SECTOR_BIN="${QUELM_REPORT_BOOT_SECTOR_BIN}")
endif()

# The static quelm that the IDE guest test puts into its initramfs.
if(TARGET e2e_tests)
  if(TARGET quelm_static)
    add_dependencies(e2e_tests quelm_static)
    target_compile_definitions(e2e_tests PRIVATE QUELM_STATIC_BINARY="$<TARGET_FILE:quelm_static>")
  else()
    target_compile_definitions(e2e_tests PRIVATE QUELM_STATIC_BINARY="")
  endif()
endif()
