// A library that lies only beside the test programs: the library search test finds it
// there by name until the search is restricted to the system directory. Nothing calls
// into it.
