# mijotin_man_page(SOURCE): builds the manual page SOURCE (NAME.SECTION.scd,
# scdoc's source form, in the current folder) into NAME.SECTION and installs it
# in its section.
find_program(SCDOC scdoc REQUIRED)
function(mijotin_man_page source)
  string(REGEX REPLACE "\\.scd$" "" _page ${source})
  string(REGEX REPLACE "^.*\\." "" _section ${_page})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${_page})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${SCDOC} < ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${_out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Writing the manual page ${_page}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${_page}" _target)
  add_custom_target(${_target} ALL DEPENDS ${_out})
  install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endfunction()
