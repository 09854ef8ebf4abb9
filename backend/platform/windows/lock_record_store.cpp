/*
 * Keeps the lock's record as one REG_SZ value under HKLM, always in the 64-bit registry view.
 * write creates the key if needed and stores the line widened to UTF-16 with its terminating NUL.
 * read gives nullopt when the key or value is missing or the value is not a string; otherwise it
 * sizes a buffer with a first query and reads the text with a second. remove treats a missing key
 * or value as done. Each method opens the key itself, and a KeyCloser closes it on every return.
 */
#include "platform/windows/lock_record_store.h"

#include <windows.h>

#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Talverin";
constexpr const wchar_t* kValue = L"LockRecord";
// The 64-bit view whatever the program's build: the record must be found where a
// 64-bit program put it.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Closes the opened key on every return path; it stays null when opening failed, so nothing is
// closed then.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key != nullptr) RegCloseKey(key);
    }
};

Error registryError(const char* step, LSTATUS status) {
    return Error{std::string(step) + ": " + win32ErrorText(static_cast<DWORD>(status))};
}

}  // namespace

Status RegistryLockRecordStore::write(const std::string& line) {
    KeyCloser key;
    const LSTATUS opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE | kView, nullptr, &key.key, nullptr);
    if (opened != ERROR_SUCCESS) return registryError("无法打开注册表项", opened);
    const std::wstring text = widen(line);
    // The byte count includes the terminating NUL: a 5-character line stores (5 + 1) * 2 = 12
    // bytes.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LSTATUS set =
        RegSetValueExW(key.key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (set != ERROR_SUCCESS) return registryError("无法写入锁定记录", set);
    return {};
}

Result<std::optional<std::string>> RegistryLockRecordStore::read() {
    KeyCloser key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | kView, &key.key);
    // No key means nothing was ever written, which is an empty result rather than an error.
    if (opened == ERROR_FILE_NOT_FOUND) return std::optional<std::string>{};
    if (opened != ERROR_SUCCESS) return registryError("无法打开注册表项", opened);
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS got = RegQueryValueExW(key.key, kValue, nullptr, &type, nullptr, &bytes);
    if (got == ERROR_FILE_NOT_FOUND) return std::optional<std::string>{};
    if (got != ERROR_SUCCESS) return registryError("无法读取锁定记录", got);
    if (type != REG_SZ) return std::optional<std::string>{};  // not a record this program wrote
    // One spare unit beyond the reported size leaves room for a NUL when the stored text has none:
    // 10 bytes reported gives 10 / 2 + 1 = 6 units.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // This second query sets bytes to what it actually wrote, which the resize below relies on.
    got = RegQueryValueExW(key.key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (got != ERROR_SUCCESS) return registryError("无法读取锁定记录", got);
    // The stored text need not end in a NUL; whatever follows the first one is not text.
    text.resize(std::min<std::size_t>(text.size(), bytes / sizeof(wchar_t)));
    if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return std::optional<std::string>{narrow(text)};
}

Status RegistryLockRecordStore::remove() {
    KeyCloser key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | kView, &key.key);
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return registryError("无法打开注册表项", opened);
    const LSTATUS deleted = RegDeleteValueW(key.key, kValue);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return registryError("无法删除锁定记录", deleted);
    return {};
}

}  // namespace talverin::windows
