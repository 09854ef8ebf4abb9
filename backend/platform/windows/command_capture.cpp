// The hidden command runner's second way: cmd.exe with a pipe for its standard output,
// read to its end while the command runs (a full pipe would otherwise stop it), then
// waited for as run() waits.
#include <windows.h>

#include <algorithm>

#include "platform/windows/hidden_command.h"
#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE* put() {
        reset();
        return &handle_;
    }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// Console tools write in the OEM code page when their output is not a console.
std::string fromOemCodePage(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int length = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return narrow(text);
}

std::string readToEnd(HANDLE pipe) {
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;  // ends when every holder of the write end has gone
}

Error cannotStart(const char* what) { return Error{std::string(what) + ": " + win32ErrorText(GetLastError())}; }

}  // namespace

Result<CommandOutput> HiddenCommandRunner::capture(const std::string& command) {
    const std::wstring program = findOnPath(L"cmd.exe");
    if (program.empty()) return cannotStart("无法启动 cmd.exe");
    std::wstring line = commandLine(L"cmd.exe", L"/c", widen(command));

    Handle reader, writer;
    PROCESS_INFORMATION process{};
    {
        std::lock_guard lock(inheritanceMutex());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(reader.put(), writer.put(), &inherit, 0)) return cannotStart("无法创建管道");
        SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);  // the reading end stays ours
        Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
        Handle errors(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr));
        if (!input.valid() || !errors.valid()) return cannotStart("无法打开空设备");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = input.get();
        startup.hStdOutput = writer.get();
        startup.hStdError = errors.get();
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                            nullptr, &startup, &process)) {
            return cannotStart("无法启动 cmd.exe");
        }
        writer.reset();  // the child holds its own; the pipe ends when it is done
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);

    CommandOutput output;
    output.text = fromOemCodePage(readToEnd(reader.get()));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) return cannotStart("无法读取 cmd.exe 的退出码");
    output.exitCode = code;
    return output;
}

}  // namespace talverin::windows
