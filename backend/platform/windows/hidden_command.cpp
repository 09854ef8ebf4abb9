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
// it starts escapes the job. `output`, when given, takes the place of the null device
// for the command's standard output; it is inheritable only while the child is made.
Status start(const std::wstring& program, std::wstring line, Child& child, HANDLE output = nullptr) {
    child.job.reset(makeKillingJob());
    std::lock_guard lock(inheritanceMutex());
    struct InheritedWhileStarting {
        HANDLE handle;
        explicit InheritedWhileStarting(HANDLE h) : handle(h) {
            if (handle != nullptr) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        ~InheritedWhileStarting() {
            if (handle != nullptr) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
    } inherited(output);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HandleCloser input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
    HandleCloser discard(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
    if (!input.valid() || !discard.valid()) {
        return Error{"无法打开空设备: " + win32ErrorText(GetLastError())};
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.handle;
    startup.hStdOutput = output != nullptr ? output : discard.handle;
    startup.hStdError = discard.handle;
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

// Ends a command that overran its time, with everything it started.
Error endOverdue(Child& child, std::chrono::milliseconds limit) {
    if (child.job.valid()) {
        TerminateJobObject(child.job.handle, ERROR_TIMEOUT);
    } else {
        TerminateProcess(child.process.handle, ERROR_TIMEOUT);
    }
    WaitForSingleObject(child.process.handle, 5000);
    return Error{"命令超过 " + limitText(limit) + "未结束, 已终止"};
}

Result<DWORD> exitCodeOf(const Child& child) {
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.handle, &code)) {
        return Error{"无法读取 cmd.exe 的退出码: " + win32ErrorText(GetLastError())};
    }
    return code;
}

Status waitFor(Child& child, std::chrono::milliseconds limit) {
    const auto waitMs = static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    if (WaitForSingleObject(child.process.handle, waitMs) == WAIT_TIMEOUT) return endOverdue(child, limit);
    auto code = exitCodeOf(child);
    if (!code) return code.error();
    if (code.value() != 0) return Error{exitStatusText(code.value())};
    return {};
}

// Takes whatever the pipe holds now, without waiting for more.
void drain(HANDLE pipe, std::string& bytes) {
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) return;
        bytes.append(chunk, got);
    }
}

// Reads what the command prints while it runs, so that a full pipe never holds it up,
// and waits for its end within the limit. Polling, not a blocking read: a tool that
// keeps the pipe open must not outlast the limit.
Result<DWORD> readUntilExit(Child& child, HANDLE pipe, std::chrono::milliseconds limit, std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drain(pipe, bytes);
        if (WaitForSingleObject(child.process.handle, 20) != WAIT_TIMEOUT) {
            drain(pipe, bytes);
            return exitCodeOf(child);
        }
        if (std::chrono::steady_clock::now() >= deadline) return endOverdue(child, limit);
    }
}

// Console tools write in the OEM code page when their output is not a console.
std::string fromOemCodePage(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int length = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return narrow(text);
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

Result<CommandOutput> HiddenCommandRunner::capture(const std::string& command) {
    auto program = systemCommandInterpreter();
    if (!program) return program.error();
    auto line = commandLine(program.value(), command);
    if (!line) return line.error();
    if (line.value().size() > kMaxCommandLine) return lengthError(line.value().size());
    HandleCloser reader, writer;
    if (!CreatePipe(&reader.handle, &writer.handle, nullptr, 0)) {
        return Error{"无法创建管道: " + win32ErrorText(GetLastError())};
    }
    Child child;
    if (auto started = start(program.value(), std::move(line).value(), child, writer.handle); !started) {
        return started.error();
    }
    writer.reset();  // the child holds its own copy
    std::string bytes;
    auto code = readUntilExit(child, reader.handle, timeLimit_, bytes);
    if (!code) return code.error();
    return CommandOutput{code.value(), fromOemCodePage(bytes)};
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
