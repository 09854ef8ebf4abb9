/*
 * Converts between UTF-8 and UTF-16 in two passes: a call with no buffer measures the result, and
 * a second call fills a string of exactly that size. It also turns error codes into text through
 * FormatMessageW, and falls back to a numbered text when the system has none.
 */
#include "platform/windows/text.h"

namespace talverin::windows {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

SystemMessage systemMessage(DWORD code) {
    wchar_t buffer[512];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    // A message longer than the 512-character buffer fails the lookup, which leaves win32ErrorText
    // with its numbered fallback.
    DWORD length = FormatMessageW(flags, nullptr, code, 0, buffer, 512, nullptr);
    // GetLastError is read at once, so the code returned is the lookup's own failure.
    if (length == 0) return {std::nullopt, GetLastError()};
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
    return {narrow(std::wstring_view(buffer, length)), 0};
}

std::string win32ErrorText(DWORD code) {
    auto message = systemMessage(code);
    return message.text ? *message.text : "error " + std::to_string(code);
}

}  // namespace talverin::windows
