// Where the program's libraries come from. An elevated program that loads a library
// by name from its own folder or the current folder runs whatever was put there, so
// libraries come from the system directory only.
#pragma once

namespace talverin::windows {

// Restricts the library search of the whole process to the system directory (and
// drops the current folder from it). Called first in main, before anything loads a
// library; libraries the program imports are either ones Windows always maps from
// the system directory or delay-loaded, so the first call loads them after this.
void restrictLibrarySearch();

}  // namespace talverin::windows
