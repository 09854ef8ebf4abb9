# Warnings for our own targets, and the CI switches: warnings as errors, sanitizers.
add_library(talverin_warnings INTERFACE)
target_compile_options(talverin_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual)
if(TALVERIN_WERROR)
  target_compile_options(talverin_warnings INTERFACE -Werror)
endif()

if(TALVERIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TALVERIN_FUZZ)
  # Coverage feedback for the fuzzers; the sanitizer runtime provides the hooks elsewhere.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
