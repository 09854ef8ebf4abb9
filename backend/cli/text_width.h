// How many terminal columns a UTF-8 text takes: East Asian wide and fullwidth
// characters take two, combining marks and control characters none, everything else
// one. Tables line their columns up by this, so Chinese names align with Latin ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talverin::cli {

// Columns of one code point.
int codePointWidth(char32_t c);

// Columns of a UTF-8 text. A byte that does not start a valid sequence counts as one
// column, so a broken text still lines up roughly.
std::size_t displayWidth(std::string_view utf8);

// The longest prefix of `utf8` that fits in `columns`, ending in ".." when it had to be
// cut; never splits a character.
std::string fitToWidth(std::string_view utf8, std::size_t columns);

}  // namespace talverin::cli
