# talverin_delay_import(<name> <def file>): a library <name> to link against whose DLL
# (the def file's LIBRARY) is loaded at the program's first call into it rather than
# when the program starts. Windows looks for a DLL loaded at start in the program's
# folder first, before the program can say otherwise; one loaded later follows the
# search the program has set (see restrictLibrarySearch).
function(talverin_delay_import name def)
  set(_talverin_library "${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a")
  add_custom_command(OUTPUT "${_talverin_library}"
    COMMAND "${CMAKE_DLLTOOL}" --input-def "${def}" --output-delaylib "${_talverin_library}"
    DEPENDS "${def}"
    COMMENT "Delay-load import library ${name}"
    VERBATIM)
  add_custom_target(${name}_import DEPENDS "${_talverin_library}")
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "${_talverin_library}")
  add_dependencies(${name} ${name}_import)
endfunction()
