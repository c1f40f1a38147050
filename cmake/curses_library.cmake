# The terminal library is not linked: the host loads it by its soname when
# the full screen is first wanted (host/terminal/host_curses.h). This finds that
# soname from the development library that find_package(Curses) chose, which
# on Debian is a linker script naming it.
function(quelm_library_soname library out)
  file(REAL_PATH "${library}" real)
  file(STRINGS "${real}" script LIMIT_COUNT 8 REGEX "^(INPUT|GROUP) *\\(")
  if(script MATCHES "^[A-Z]+ *\\( *([^ )]+)")
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    set(${out} "${name}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND dump MATCHES "SONAME +([^\n ]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  message(FATAL_ERROR "cannot tell the soname of ${library}; set QUELM_CURSES_LIBRARY")
endfunction()

if(NOT QUELM_CURSES_LIBRARY)
  quelm_library_soname("${CURSES_NCURSES_LIBRARY}" soname)
  set(QUELM_CURSES_LIBRARY "${soname}" CACHE STRING
      "Soname of the wide ncurses library that the full screen loads")
endif()
message(STATUS "Terminal library loaded at run time: ${QUELM_CURSES_LIBRARY}")
