# What the Windows build takes from the host besides the MinGW-w64 tree.

# nlohmann/json is header-only and portable; the host's copy serves the Windows build.
# Only its folder is exposed, never the host's /usr/include as a whole.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_talverin_host_include "${CMAKE_BINARY_DIR}/host-include")
  file(MAKE_DIRECTORY "${_talverin_host_include}")
  file(CREATE_LINK /usr/include/nlohmann "${_talverin_host_include}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_talverin_host_include}")
endif()

# GoogleTest built for Windows from Debian's sources.
if(TALVERIN_TESTS AND NOT TARGET GTest::gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
