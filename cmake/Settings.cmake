# Settings built into the program. Their defaults live in settings.env at the top of
# the repository, which the page build reads too; -D on the cmake command line wins.
file(STRINGS "${PROJECT_SOURCE_DIR}/settings.env" _talverin_settings REGEX "^[A-Z_]+=")
foreach(_line IN LISTS _talverin_settings)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _talverin_match "${_line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" CACHE STRING "Built-in setting ${CMAKE_MATCH_1}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/settings.env")
