# Cross-compiles the Windows programs on Debian with MinGW-w64 (posix threads, so
# std::thread and std::mutex work) into statically linked executables that need only
# the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVERIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVERIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVERIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVERIN_MINGW_TRIPLE}-windres)

# Libraries and headers for Windows come only from the MinGW-w64 tree
# (libz-mingw-w64-dev installs zlib there); programs run at build time are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVERIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs of the build run through Wine (gtest_discover_tests lists tests with it).
find_program(TALVERIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TALVERIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVERIN_WINE})
endif()
