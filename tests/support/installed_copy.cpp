/*
 * Builds a throwaway installation tree under /tmp that the object owns, and reads /proc to check
 * what a started program became. Every path comes from prefix_ through the header's accessors, so
 * the folders created here must match them.
 */
#include "support/installed_copy.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace talverin::test {

namespace fs = std::filesystem;

// A command prefix: setpriv switches user and group ids and clears supplementary groups and
// inheritable capabilities; the -- ends setpriv's own options.
std::vector<std::string> asUnprivilegedUser() {
    const std::string id = std::to_string(kUnprivilegedUid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all", "--"};
}

InstalledCopy::InstalledCopy(const std::vector<std::string>& programs, const std::string& helperCapability) {
    std::string pattern = "/tmp/talverin-install-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    prefix_ = pattern;
    // mkdtemp makes the folder 0700; 0755 lets the unprivileged user reach the programs inside.
    fs::permissions(prefix_, fs::perms(0755));
    for (const char* folder : {"/bin", "/libexec", "/libexec/talverin"}) fs::create_directory(prefix_ + folder);
    fs::create_directory(scratch());
    fs::permissions(scratch(), fs::perms(0777));
    for (const auto& name : programs) fs::copy_file(binaryPath(name), program(name));
    fs::copy_file(binaryPath("talverin-firewall"), helper());
    if (!helperCapability.empty()) {
        const Completed set = run({"/usr/sbin/setcap", helperCapability, helper()});
        if (set.status != 0) throw std::runtime_error("setcap failed: " + set.err);
    }
}

InstalledCopy::~InstalledCopy() {
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
}

std::string processStatusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(field + ":")) continue;
        // For field Uid and line "Uid:\t1000\t1000" the result is "1000\t1000"; matching the colon
        // too keeps Cap from matching CapEff.
        const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

std::vector<pid_t> childProcesses(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    // Each thread lists only its own children, so every task is read; a vanished process sets
    // error and leaves the list empty.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

}  // namespace talverin::test
