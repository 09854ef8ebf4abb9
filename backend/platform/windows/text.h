// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16 outside,
// and the system's own message for an error code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace talverin::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message table text for `code` (inserts ignored, trailing CR and LF
// removed), or nullopt with the lookup's own error code when there is none.
struct SystemMessage {
    std::optional<std::string> text;
    DWORD lookupError = 0;
};
SystemMessage systemMessage(DWORD code);

// The system's text for a Win32 error code, or "error N" when it has none.
std::string win32ErrorText(DWORD code);

}  // namespace talverin::windows
