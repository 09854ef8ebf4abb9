/*
 * Starts talverin-catalogue on a loopback port the system picks and learns its address from the
 * first line it prints, and gives tests a way to write and read files. Files written here share
 * one folder named after this process, made on demand and removed when the process ends normally.
 */
#include "support/catalogue_service.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace talverin::test {

std::vector<std::string> catalogueArgs(std::vector<std::string> options) {
    // Port 0 lets the system choose a free port, so the real address is known only from the
    // program's own listening line.
    std::vector<std::string> argv{binaryPath("talverin-catalogue"), "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

CatalogueService::CatalogueService(std::vector<std::string> options)
    : process_(catalogueArgs(std::move(options))) {
    // Waits up to 10 s for the first line; a missing line, or one without the marker, throws.
    const auto line = process_.readLine(std::chrono::seconds(10));
    const std::string marker = "正在监听 ";
    if (!line || line->find(marker) == std::string::npos) {
        throw std::runtime_error("talverin-catalogue did not start");
    }
    url_ = line->substr(line->find(marker) + marker.size());
}

namespace {

// The test process's own temporary folder, removed when the process ends normally.
class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        // The process id in the name keeps test processes that run side by side apart.
        path_ = std::string(base ? base : "/tmp") + "/talverin-test-" + std::to_string(::getpid());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string writeTempFile(const std::string& name, const std::string& content) {
    // A function-local static is built on the first call and destroyed at normal exit, and its
    // destructor removes the folder.
    static const TempFolder folder;
    std::filesystem::create_directories(folder.path());  // a test may have removed it
    const std::string path = folder.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace talverin::test
