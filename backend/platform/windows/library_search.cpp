#include "platform/windows/library_search.h"

#include <windows.h>
#include <delayimp.h>

#include <string>

namespace talverin::windows {

namespace {

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// The system directory's copy of a library named without a folder.
HMODULE loadFromSystemDirectory(const char* name) {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(directory, length);
    path += L'\\';
    for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    // The library's own imports are then looked for beside it, in the system directory.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The delay-load helper asks here before it loads a library itself. Windows 7 without
// its library-search update has no SetDefaultDllDirectories, and its LoadLibrary would
// look in the program's folder first.
FARPROC WINAPI delayLoadNotification(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr) return nullptr;
    return reinterpret_cast<FARPROC>(loadFromSystemDirectory(info->szDll));
}

}  // namespace

void restrictLibrarySearch() {
    // Windows 8 and later, and Windows 7 with KB2533623.
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (found != nullptr) {
        const auto setDefault =
            reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    SetDllDirectoryW(L"");
}

}  // namespace talverin::windows

// The delay-load helper's notification hook (a name it looks for).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = talverin::windows::delayLoadNotification;
}
