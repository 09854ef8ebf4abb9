#include "platform/windows/hidden_command.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

void appendArgument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
    line += L'"';
}

}  // namespace

std::wstring findOnPath(const wchar_t* program) {
    wchar_t path[MAX_PATH];
    const DWORD length = SearchPathW(nullptr, program, nullptr, MAX_PATH, path, nullptr);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(path, length);
}

// Inheritable handles exist only while a child is created, so no other child started
// at the same time inherits them.
std::mutex& inheritanceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::wstring commandLine(std::wstring_view program, std::wstring_view switches,
                         std::wstring_view command) {
    std::wstring line;
    appendArgument(line, program);
    appendArgument(line, switches);
    appendArgument(line, command);
    return line;
}

std::string exitStatusText(unsigned long code) {
    if (code < 0x10000) return "exit status " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", code);
    return std::string("exit status ") + hex;
}

Status HiddenCommandRunner::run(const std::string& command) {
    const std::wstring program = findOnPath(L"cmd.exe");
    if (program.empty()) {
        return Error{"无法启动 cmd.exe: " + win32ErrorText(GetLastError())};
    }
    std::wstring line = commandLine(L"cmd.exe", L"/c", widen(command));

    PROCESS_INFORMATION process{};
    {
        std::lock_guard lock(inheritanceMutex());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HandleCloser input{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr)};
        HandleCloser output{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr)};
        if (input.handle == INVALID_HANDLE_VALUE || output.handle == INVALID_HANDLE_VALUE) {
            return Error{"无法打开空设备: " + win32ErrorText(GetLastError())};
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = input.handle;
        startup.hStdOutput = output.handle;
        startup.hStdError = output.handle;
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
            return Error{"无法启动 cmd.exe: " + win32ErrorText(GetLastError())};
        }
    }
    HandleCloser processHandle{process.hProcess};
    HandleCloser threadHandle{process.hThread};

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) {
        return Error{"无法读取 cmd.exe 的退出码: " + win32ErrorText(GetLastError())};
    }
    if (code != 0) return Error{exitStatusText(code)};
    return {};
}

void ensureFirewallServices(CommandRunner& runner) {
    static constexpr const char* kServices[] = {"DcomLaunch", "RpcEptMapper", "RpcSs", "MpsSvc"};
    for (const char* service : kServices) {
        (void)runner.run(std::string("sc config ") + service + " start=auto");
        (void)runner.run(std::string("net start ") + service);
    }
}

}  // namespace talverin::windows
