// A DLL that holds only the desktop program's resources, so their test can read the
// compiled manifest, icon and version record before the desktop program is built
// for Windows. Nothing calls into it.
