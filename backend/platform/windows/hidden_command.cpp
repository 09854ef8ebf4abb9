#include "platform/windows/hidden_command.h"

#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <mutex>

#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

struct HandleCloser {
    HANDLE handle = nullptr;
    HandleCloser() = default;
    explicit HandleCloser(HANDLE h) : handle(h) {}
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    ~HandleCloser() { reset(); }
    void reset(HANDLE next = nullptr) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = next;
    }
    bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// What cmd.exe treats as syntax outside quotes. A caret before each makes it a plain
// character; the quote is escaped too, so cmd.exe never enters a quoted stretch in
// which carets would not count.
constexpr std::wstring_view kMetacharacters = L"^&|<>()!\"";

// cmd.exe from the system directory: a cmd.exe beside the program or in the current
// folder, which a search would find first, would run with the program's rights.
Result<std::wstring> systemCommandInterpreter() {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return Error{"无法找到系统目录: " + win32ErrorText(GetLastError())};
    }
    return std::wstring(directory, length) + L"\\cmd.exe";
}

Error lengthError(std::size_t length) {
    return Error{"命令长 " + std::to_string(length) + " 个字符, 超过命令解释器的上限 " +
                 std::to_string(kMaxCommandLine)};
}

std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " 秒";
    return std::to_string(limit.count()) + " 毫秒";
}

// Inheritable handles exist only while a child is created, so no other child started
// at the same time inherits them.
std::mutex& inheritanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// A job that ends every process in it when its handle closes: ending cmd.exe alone
// would leave the tool it started running.
HANDLE makeKillingJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

struct Child {
    HandleCloser job;  // null when the system refused one (Windows 7 inside another job)
    HandleCloser process;
};

// Starts the command suspended, puts it into the job, then lets it run, so that nothing
// it starts escapes the job.
Status start(const std::wstring& program, std::wstring line, Child& child) {
    child.job.reset(makeKillingJob());
    std::lock_guard lock(inheritanceMutex());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HandleCloser input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
    HandleCloser output(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
    if (!input.valid() || !output.valid()) {
        return Error{"无法打开空设备: " + win32ErrorText(GetLastError())};
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.handle;
    startup.hStdOutput = output.handle;
    startup.hStdError = output.handle;
    // SW_HIDE alone is not honoured where a terminal application hosts consoles
    // (Windows 11): without a console window of its own there is nothing to show.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process)) {
        return Error{"无法启动 cmd.exe: " + win32ErrorText(GetLastError())};
    }
    child.process.reset(process.hProcess);
    HandleCloser thread(process.hThread);
    if (child.job.valid() && !AssignProcessToJobObject(child.job.handle, process.hProcess)) child.job.reset();
    ResumeThread(process.hThread);
    return {};
}

Status waitFor(Child& child, std::chrono::milliseconds limit) {
    const auto waitMs = static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    if (WaitForSingleObject(child.process.handle, waitMs) == WAIT_TIMEOUT) {
        if (child.job.valid()) {
            TerminateJobObject(child.job.handle, ERROR_TIMEOUT);
        } else {
            TerminateProcess(child.process.handle, ERROR_TIMEOUT);
        }
        WaitForSingleObject(child.process.handle, 5000);
        return Error{"命令超过 " + limitText(limit) + "未结束, 已终止"};
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.handle, &code)) {
        return Error{"无法读取 cmd.exe 的退出码: " + win32ErrorText(GetLastError())};
    }
    if (code != 0) return Error{exitStatusText(code)};
    return {};
}

}  // namespace

Result<std::wstring> commandLine(std::wstring_view program, std::string_view command) {
    std::wstring line = L"\"";
    line += program;
    // /d: no AutoRun command from the registry; /v:off: "!" is no expansion; /s: the
    // outer quotes are removed and everything between them is the command.
    line += L"\" /d /v:off /s /c \"";
    for (wchar_t c : widen(command)) {
        if (c < 0x20 || c == 0x7F) return Error{"命令含有控制字符"};
        if (c == L'%') return Error{"命令含有 \"%\""};
        if (kMetacharacters.find(c) != std::wstring_view::npos) line += L'^';
        line += c;
    }
    line += L'"';
    return line;
}

Status checkCommandLength(std::string_view command) {
    auto program = systemCommandInterpreter();
    if (!program) return program.error();
    auto line = commandLine(program.value(), command);
    if (!line) return line.error();
    if (line.value().size() > kMaxCommandLine) return lengthError(line.value().size());
    return {};
}

std::string exitStatusText(unsigned long code) {
    if (code < 0x10000) return "exit status " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", code);
    return std::string("exit status ") + hex;
}

Status HiddenCommandRunner::run(const std::string& command) {
    auto program = systemCommandInterpreter();
    if (!program) return program.error();
    auto line = commandLine(program.value(), command);
    if (!line) return line.error();
    if (line.value().size() > kMaxCommandLine) return lengthError(line.value().size());
    Child child;
    if (auto started = start(program.value(), std::move(line).value(), child); !started) return started;
    return waitFor(child, timeLimit_);
}

void ensureFirewallServices(CommandRunner& runner) {
    static constexpr const char* kServices[] = {"DcomLaunch", "RpcEptMapper", "RpcSs", "MpsSvc"};
    for (const char* service : kServices) {
        // sc takes an option's value as the next argument: "start=" and "auto" apart.
        (void)runner.run(std::string("sc config ") + service + " start= auto");
        (void)runner.run(std::string("net start ") + service);
    }
}

}  // namespace talverin::windows
