// A stand-in for the tools the command runner starts, so its tests can see what a tool
// received and whether it was ended:
//   command_helper record FILE REST   writes REST, as its command line carried it, to FILE
//   command_helper sleep MS FILE      writes its process id to FILE, then waits MS ms
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The raw command line after the first `skip` blank-separated words.
std::wstring rest(int skip) {
    std::wstring_view line = GetCommandLineW();
    for (int word = 0; word < skip; ++word) {
        const auto blank = line.find(L' ');
        if (blank == std::wstring_view::npos) return {};
        line.remove_prefix(blank + 1);
    }
    return std::wstring(line);
}

bool writeFile(const wchar_t* path, const std::wstring& text) {
    FILE* file = _wfopen(path, L"wb");
    if (file == nullptr) return false;
    std::fwrite(text.data(), sizeof(wchar_t), text.size(), file);
    return std::fclose(file) == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"record" && argc > 2) return writeFile(argv[2], rest(3)) ? 0 : 3;
    if (mode == L"sleep" && argc > 3) {
        if (!writeFile(argv[3], std::to_wstring(GetCurrentProcessId()))) return 3;
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    return 2;
}
