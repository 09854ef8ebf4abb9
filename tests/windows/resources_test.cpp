// The compiled resources of the Windows programs, read from the built files the way
// Windows reads them: the manifest, the icon and the version record.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace talverin::windows::test {
namespace {

// A module of the build's bin/ folder, where this test program stands too.
std::wstring besideThisProgram(const wchar_t* name) {
    // MAX_PATH is the room offered; GetModuleFileNameW with a null module gives this test
    // program's own path.
    std::wstring path(MAX_PATH, L'\0');
    // Shrinking to the returned length drops the unused tail of null characters.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // Either separator is accepted. The +1 keeps the separator, and when there is none npos+1
    // wraps to 0, leaving the bare name.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

class ResourceFile {
public:
    explicit ResourceFile(const std::wstring& path)
        : path_(path),
          module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ResourceFile() {
        if (module_) FreeLibrary(module_);
    }
    // A copy would free the same module twice in two destructors.
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    bool loaded() const { return module_ != nullptr; }

    // A missing resource gives an empty string, which the tests treat as absent; a found one is
    // copied out as SizeofResource bytes.
    std::string bytes(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const auto* data = static_cast<const char*>(LockResource(loaded));
        return data ? std::string(data, SizeofResource(module_, found)) : std::string();
    }

    // One string of the version record's U.S. English, UTF-16 table.
    std::wstring versionString(const wchar_t* key) const {
        const auto record = versionRecord();
        void* value = nullptr;
        UINT length = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        // Missing records and empty values give an empty string.
        if (record.empty() || !VerQueryValueW(record.data(), path.c_str(), &value, &length) || length == 0) return {};
        // The length counts the terminating null, so "Talverin" comes back with a length of 9 and
        // is kept as its 8 characters.
        return std::wstring(static_cast<const wchar_t*>(value), length - 1);
    }

    std::optional<VS_FIXEDFILEINFO> fixedVersion() const {
        const auto record = versionRecord();
        void* value = nullptr;
        UINT length = 0;
        // The root path "\\" yields the fixed-size version block; anything shorter than the
        // structure counts as absent.
        if (record.empty() || !VerQueryValueW(record.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
            return std::nullopt;
        }
        // The block is copied out because it points into `record`, which is destroyed on return.
        return *static_cast<const VS_FIXEDFILEINFO*>(value);
    }

private:
    std::vector<char> versionRecord() const {
        DWORD ignored = 0;
        // The version record is read from the file by path, apart from `module_`, and each call
        // reads it again; a size of 0 means the file has no record.
        const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
        std::vector<char> record(size);
        if (size == 0 || !GetFileVersionInfoW(path_.c_str(), 0, size, record.data())) return {};
        return record;
    }

    std::wstring path_;
    HMODULE module_;
};

struct ProgramResources {
    const wchar_t* file;
    // Texts that must each appear, as exact substrings, in the manifest.
    std::vector<const char*> manifestHas;
    // Texts that must not appear anywhere in the manifest.
    std::vector<const char*> manifestLacks;
};

const std::vector<const char*> kSupportedSystems = {
    R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // 7
    R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",  // 8
    R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",  // 8.1
    R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // 10
};

std::vector<ProgramResources> programs() {
    std::vector<ProgramResources> list = {
        {L"talverin-cli.exe",
         {R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)", ">UTF-8</activeCodePage>"},
         {"requireAdministrator", "highestAvailable"}},
        {L"talverin.exe",
         {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
          R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
          R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">permonitorv2,system</dpiAwareness>)",
          R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"},
         {"asInvoker", R"(uiAccess="true")"}},
    };
    for (auto& program : list) {
        // Each program's must-have list gets all four supportedOS entries on top of its own texts.
        program.manifestHas.insert(program.manifestHas.end(), kSupportedSystems.begin(), kSupportedSystems.end());
    }
    return list;
}

TEST(ProgramResources, ManifestAsksForTheRightsOfEachProgram) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(std::string(program.file, program.file + wcslen(program.file)));
        ResourceFile file(besideThisProgram(program.file));
        ASSERT_TRUE(file.loaded());
        // Resource 1 of type RT_MANIFEST is the manifest Windows applies to a program when it
        // starts.
        const std::string manifest = file.bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
        ASSERT_FALSE(manifest.empty()) << "no manifest";
        // The match is on exact text, so differences in attribute order or spacing fail the test
        // as much as a missing entry does.
        for (const char* text : program.manifestHas) EXPECT_NE(manifest.find(text), std::string::npos) << text;
        for (const char* text : program.manifestLacks) EXPECT_EQ(manifest.find(text), std::string::npos) << text;
    }
}

// The icon group's one entry, as stored in the file (GRPICONDIRENTRY).
#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitsPerPixel;
    DWORD size;
    WORD id;
};
#pragma pack(pop)

TEST(ProgramResources, IconIsOneImageOf256PixelsWithTransparency) {
    static constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto& program : programs()) {
        SCOPED_TRACE(std::string(program.file, program.file + wcslen(program.file)));
        ResourceFile file(besideThisProgram(program.file));
        ASSERT_TRUE(file.loaded());
        const std::string group = file.bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
        // The group is a 6-byte header of reserved, type and count words followed by one 14-byte
        // entry, 20 bytes in all.
        ASSERT_EQ(group.size(), 6 + sizeof(IconGroupEntry));
        WORD count = 0;
        // The count is the third word of the header, at offset 4.
        std::memcpy(&count, group.data() + 4, sizeof count);
        ASSERT_EQ(count, 1);
        IconGroupEntry entry{};
        std::memcpy(&entry, group.data() + 6, sizeof entry);
        EXPECT_EQ(entry.width, 0);  // 0 stands for 256
        EXPECT_EQ(entry.height, 0);
        EXPECT_EQ(entry.bitsPerPixel, 32);

        // The entry's id names the RT_ICON resource that holds the image, and its size must match
        // that resource's byte count.
        const std::string image = file.bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.size);
        // 26 bytes reach the colour type at offset 25: an 8-byte signature, a 4-byte chunk length,
        // "IHDR" at 12, width at 16, height at 20 and bit depth at 24.
        ASSERT_GE(image.size(), 26u);
        EXPECT_EQ(std::memcmp(image.data(), kPngSignature, sizeof kPngSignature), 0);
        const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(image[i]); };
        // The PNG header: width and height as 32-bit big-endian numbers, then the bit
        // depth and the colour type (6: truecolour with alpha).
        EXPECT_EQ(image.substr(12, 4), "IHDR");
        // The bytes 00 00 01 00 combine to 256.
        EXPECT_EQ((byteAt(16) << 24) | (byteAt(17) << 16) | (byteAt(18) << 8) | byteAt(19), 256);
        EXPECT_EQ((byteAt(20) << 24) | (byteAt(21) << 16) | (byteAt(22) << 8) | byteAt(23), 256);
        EXPECT_EQ(byteAt(25), 6);
    }
}

TEST(ProgramResources, VersionRecordNamesTalverinOneZeroZero) {
    for (const auto& program : programs()) {
        SCOPED_TRACE(std::string(program.file, program.file + wcslen(program.file)));
        // Loading is not asserted here; the version record is read through the file path on its
        // own.
        ResourceFile file(besideThisProgram(program.file));
        for (const wchar_t* key : {L"Comments", L"FileDescription", L"ProductName"}) {
            EXPECT_EQ(file.versionString(key), L"Talverin") << std::string(key, key + wcslen(key));
        }
        EXPECT_EQ(file.versionString(L"ProductVersion"), L"1.0.0");
        EXPECT_EQ(file.versionString(L"FileVersion"), L"1.0.0.0");
        const auto fixed = file.fixedVersion();
        ASSERT_TRUE(fixed);
        // MAKELONG(0, 1) puts 1 in the high word and 0 in the low one, which reads as 1.0; the
        // zero low double word adds .0.0, giving 1.0.0.0.
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
        EXPECT_EQ(fixed->dwFileVersionLS, 0u);
        EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
        EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    }
}

TEST(ProgramResources, TheDesktopProgramOpensNoConsoleAndTheCommandLineProgramDoes) {
    const struct {
        const wchar_t* file;
        WORD subsystem;
    } cases[] = {
        {L"talverin.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI},
        {L"talverin-cli.exe", IMAGE_SUBSYSTEM_WINDOWS_CUI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file, c.file + wcslen(c.file)));
        const std::wstring path = besideThisProgram(c.file);
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::vector<char> head(4096);
        DWORD read = 0;
        // The first 4096 bytes are expected to hold both the DOS header and the PE headers it
        // points to.
        ReadFile(handle, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
        CloseHandle(handle);
        ASSERT_GE(read, sizeof(IMAGE_DOS_HEADER));
        IMAGE_DOS_HEADER dos{};
        std::memcpy(&dos, head.data(), sizeof dos);
        // The check keeps the copy below inside the bytes read, with the PE headers taken in their
        // 64-bit layout at the offset e_lfanew gives.
        ASSERT_LE(static_cast<DWORD>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), read);
        IMAGE_NT_HEADERS64 nt{};
        std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
        // The subsystem field of the optional header decides whether Windows gives the program a
        // console when it starts.
        EXPECT_EQ(nt.OptionalHeader.Subsystem, c.subsystem);
    }
}

}  // namespace
}  // namespace talverin::windows::test
