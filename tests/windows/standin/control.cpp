#include "standin/control.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace talverin::standin {

namespace {

constexpr UINT kRunMessage = WM_APP + 7;

SOCKET channel = INVALID_SOCKET;
HWND receiver = nullptr;
std::mutex sending;
std::function<void(const Json&)> runCommand;

// Takes back ownership of the job that later allocated, so the job is freed once it has run.
LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunMessage) return DefWindowProcW(window, message, wParam, lParam);
    std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lParam));
    (*job)();
    return 0;
}

void readCommands() {
    std::string buffered;
    char chunk[4096];
    for (;;) {
        const int got = recv(channel, chunk, sizeof chunk, 0);
        // Zero means the test closed the connection and a negative value means a failure; either
        // one ends the reader.
        if (got <= 0) return;
        buffered.append(chunk, static_cast<std::size_t>(got));
        // A partial line stays buffered: after "a\nb" only "a" runs, and "b" waits for its
        // newline.
        for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            later([line = std::move(line)] { runCommand(Json::parse(line)); });
        }
    }
}

}  // namespace

std::string narrowText(const wchar_t* text) {
    if (!text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The measured size counts the terminator, so the string holds size - 1 bytes; null input or a
    // failed measure gives an empty string.
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wideText(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

bool connectControl(std::function<void(const Json&)> run) {
    const char* port = std::getenv("TALVERIN_STANDIN_CONTROL");
    if (!port) return false;
    runCommand = std::move(run);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = receive;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TalverinStandInControl";
    RegisterClassW(&windowClass);
    receiver = CreateWindowW(windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    channel = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    std::thread(readCommands).detach();
    return true;
}

void report(const Json& event) {
    // Each event is one line without indentation, as the reader's newline framing needs; invalid
    // UTF-8 is replaced instead of throwing.
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // Keeps lines sent from different threads from interleaving.
    std::lock_guard lock(sending);
    send(channel, line.data(), static_cast<int>(line.size()), 0);
}

void later(std::function<void()> job) {
    auto* posted = new std::function<void()>(std::move(job));
    // The receiving window frees the job; if posting fails, it is freed here.
    if (!PostMessageW(receiver, kRunMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

}  // namespace talverin::standin
