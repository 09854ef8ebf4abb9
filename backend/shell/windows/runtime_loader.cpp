// Finding the installed Evergreen WebView2 runtime and starting it, without Microsoft's
// loader library: the runtime's updater records each installation in the registry,
// and the runtime's own library creates the environment.
#include <windows.h>

#include <shlobj.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/windows/text.h"
#include "shell/windows/windows_shell.h"

namespace talverin::windows {

namespace {

constexpr wchar_t kClientsKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kLibraryInFolder[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

using Version = std::array<unsigned, 4>;

std::optional<Version> parseVersion(std::string_view text) {
    Version version{};
    for (std::size_t part = 0; part < version.size(); ++part) {
        const char* end = text.data() + text.size();
        const auto [next, error] = std::from_chars(text.data(), end, version[part]);
        if (error != std::errc{} || next == text.data()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(next - text.data()));
        if (part + 1 < version.size()) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return version;
}

std::optional<std::wstring> readText(HKEY root, const wchar_t* key, const wchar_t* value, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
    std::wstring text(512, L'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

}  // namespace

std::string hresultText(HRESULT result) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
    const SystemMessage message = systemMessage(static_cast<DWORD>(result));
    return message.text ? std::string(hex) + " " + *message.text : std::string(hex);
}

std::vector<RuntimeRegistration> readRuntimeRegistrations() {
    struct Place {
        HKEY root;
        REGSAM view;
    };
    // Per machine, the updater writes to the 32-bit view of a 64-bit system; older
    // installs and 32-bit systems use the other. Per user there is one view.
    static const Place kPlaces[] = {
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
        {HKEY_CURRENT_USER, 0},
    };
    std::vector<RuntimeRegistration> found;
    for (const auto& place : kPlaces) {
        const auto folder = readText(place.root, kClientStateKey, L"EBWebView", place.view);
        if (!folder || folder->empty()) continue;
        auto version = readText(place.root, kClientsKey, L"pv", place.view);
        if (!version) version = folder->substr(folder->find_last_of(L"\\/") + 1);
        found.push_back({narrow(*version), *folder});
    }
    return found;
}

std::optional<RuntimeRegistration> chooseRuntime(const std::vector<RuntimeRegistration>& registrations) {
    std::optional<RuntimeRegistration> chosen;
    Version newest{};
    for (const auto& registration : registrations) {
        const auto version = parseVersion(registration.version);
        // 0.0.0.0 is what the updater leaves behind after an uninstall.
        if (!version || *version == Version{} || registration.folder.empty()) continue;
        if (!chosen || *version > newest) {
            chosen = registration;
            newest = *version;
        }
    }
    return chosen;
}

Status startEnvironment(const RuntimeRegistration& runtime, const std::wstring& userDataFolder,
                        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const std::wstring path = runtime.folder + kLibraryInFolder;
    // Its own folder first for the libraries it needs, then the system's; never the
    // program's folder or the working directory.
    HMODULE library =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Windows 7 without KB2533623 knows no search flags.
        library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (!library) {
        return Error{"无法加载 WebView2 运行时 " + runtime.version + ": " + win32ErrorText(GetLastError())};
    }
    // Kept loaded for the life of the process: the environment lives in it.
    const auto create = reinterpret_cast<webview2::CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, webview2::kCreateEnvironmentEntry)));
    if (!create) return Error{"WebView2 运行时 " + runtime.version + " 缺少入口 " + webview2::kCreateEnvironmentEntry};
    const HRESULT result = create(true, webview2::kRuntimeInstalled, userDataFolder.c_str(), nullptr, handler);
    if (FAILED(result)) return Error{"WebView2 运行时 " + runtime.version + " 无法启动: " + hresultText(result)};
    return {};
}

Result<std::wstring> userDataFolder() {
    PWSTR local = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    if (FAILED(result)) {
        CoTaskMemFree(local);
        return Error{"找不到本地应用数据文件夹: " + hresultText(result)};
    }
    std::wstring folder = std::wstring(local) + L"\\Talverin\\WebView2";
    CoTaskMemFree(local);
    return folder;
}

}  // namespace talverin::windows
