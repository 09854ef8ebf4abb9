# What the Windows build takes from the host besides the MinGW-w64 tree.

enable_language(RC)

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

# talverin_windows_resources(<target> <rc file>): compiles the resource script with
# windres into the target; the manifests, the icon and the version record it pulls in
# from resources/ rebuild it when they change.
function(talverin_windows_resources target rc)
  file(GLOB _talverin_resource_inputs "${PROJECT_SOURCE_DIR}/resources/*.manifest"
       "${PROJECT_SOURCE_DIR}/resources/*.ico" "${PROJECT_SOURCE_DIR}/resources/*.rc")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${_talverin_resource_inputs}")
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources)
endfunction()
