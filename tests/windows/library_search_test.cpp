// Where the programs' libraries come from: the imports Windows resolves at start, read
// from the built files, and the search the programs set before anything else.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/library_search.h"

namespace talverin::windows::test {
namespace {

std::filesystem::path thisProgramsFolder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The DLL names of a 64-bit program's import directory: what the loader resolves
// before the program's first instruction runs.
std::vector<std::string> loadTimeImports(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    const auto read = [&](std::size_t offset, auto& value) {
        if (offset + sizeof value > file.size()) throw std::runtime_error("truncated");
        std::memcpy(&value, file.data() + offset, sizeof value);
    };
    IMAGE_DOS_HEADER dos{};
    read(0, dos);
    IMAGE_NT_HEADERS64 nt{};
    read(static_cast<std::size_t>(dos.e_lfanew), nt);
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    const std::size_t sectionTable = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                     nt.FileHeader.SizeOfOptionalHeader;
    for (std::size_t i = 0; i < sections.size(); ++i) read(sectionTable + i * sizeof(IMAGE_SECTION_HEADER), sections[i]);
    const auto offsetOf = [&](DWORD rva) -> std::size_t {
        for (const auto& section : sections) {
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
                return rva - section.VirtualAddress + section.PointerToRawData;
            }
        }
        throw std::runtime_error("address outside every section");
    };

    std::vector<std::string> names;
    const DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t at = offsetOf(directory);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR entry{};
        read(at, entry);
        if (entry.Name == 0) return names;
        names.push_back(lower(file.data() + offsetOf(entry.Name)));
    }
}

// Windows 7's known DLLs: mapped from the system directory whatever lies beside a
// program. Any other DLL imported at start would be looked for in the program's folder
// first; such a DLL is delay-loaded instead.
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll",   "iertutil.dll",
    "imagehlp.dll", "imm32.dll",   "kernel32.dll", "lpk.dll",     "msctf.dll",   "msvcrt.dll",
    "normaliz.dll", "nsi.dll",     "ole32.dll",    "oleaut32.dll", "psapi.dll",  "rpcrt4.dll",
    "sechost.dll",  "setupapi.dll", "shell32.dll", "shlwapi.dll", "urlmon.dll",  "user32.dll",
    "usp10.dll",    "wininet.dll", "wldap32.dll",  "ws2_32.dll",  "ntdll.dll",
};

TEST(LibrarySearch, ProgramsImportOnlyKnownDllsAtStart) {
    for (const wchar_t* name : {L"talverin-cli.exe", L"talverin.exe"}) {
        const auto program = thisProgramsFolder() / name;
        if (!std::filesystem::exists(program)) continue;  // the desktop program, once built for Windows
        SCOPED_TRACE(program.string());
        const auto imports = loadTimeImports(program);
        EXPECT_FALSE(imports.empty());
        for (const auto& dll : imports) EXPECT_TRUE(kKnownDlls.contains(dll)) << dll << " is loaded at start";
    }
}

// A folder of this test's own that is the current folder while it lives.
class CurrentFolder {
public:
    CurrentFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::filesystem::path(temp) / ("talverin-search-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder_);
        GetCurrentDirectoryW(MAX_PATH, previous_);
        SetCurrentDirectoryW(folder_.c_str());
    }
    ~CurrentFolder() {
        SetCurrentDirectoryW(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path folder_;
    wchar_t previous_[MAX_PATH] = {};
};

bool loads(const wchar_t* name) {
    HMODULE module = LoadLibraryW(name);
    if (module != nullptr) FreeLibrary(module);
    return module != nullptr;
}

// A library named without a folder is found beside the program and in the current
// folder until the search is restricted; then only the system directory's are.
TEST(LibrarySearch, RestrictedSearchSkipsTheProgramsFolderAndTheCurrentFolder) {
    CurrentFolder current;
    std::filesystem::copy_file(thisProgramsFolder() / "talverin_gui_resources.dll",
                               current.path() / "talverin_planted.dll");
    ASSERT_TRUE(loads(L"talverin_gui_resources.dll")) << "beside the program";
    ASSERT_TRUE(loads(L"talverin_planted.dll")) << "in the current folder";

    restrictLibrarySearch();
    EXPECT_FALSE(loads(L"talverin_gui_resources.dll"));
    EXPECT_FALSE(loads(L"talverin_planted.dll"));
    EXPECT_TRUE(loads(L"version.dll"));
}

}  // namespace
}  // namespace talverin::windows::test
