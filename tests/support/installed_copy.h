// The programs laid out as an installation in a folder of the test's own
// (<prefix>/bin/<program>, <prefix>/libexec/talverin/talverin-firewall), readable by
// everyone, so that an unprivileged user can run them and the helper can be given a file
// capability without touching the build tree. The folder goes with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talverin::test {

// The user the tests drop to: nobody, with no groups and no capability left.
inline constexpr int kUnprivilegedUid = 65534;
std::vector<std::string> asUnprivilegedUser();

class InstalledCopy {
public:
    // Copies each of `programs` from the build's bin/ into <prefix>/bin and the firewall
    // helper into <prefix>/libexec/talverin; `helperCapability` ("cap_net_admin+ep",
    // say) is set on the helper's copy when given.
    explicit InstalledCopy(const std::vector<std::string>& programs, const std::string& helperCapability = "");
    ~InstalledCopy();
    InstalledCopy(const InstalledCopy&) = delete;
    InstalledCopy& operator=(const InstalledCopy&) = delete;

    const std::string& prefix() const { return prefix_; }
    std::string program(const std::string& name) const { return prefix_ + "/bin/" + name; }
    std::string helper() const { return prefix_ + "/libexec/talverin/talverin-firewall"; }
    // A folder inside the prefix that everyone may write to.
    std::string scratch() const { return prefix_ + "/scratch"; }

private:
    std::string prefix_;
};

// A field of /proc/PID/status ("CapEff", "Uid"), without its name; empty when absent.
std::string processStatusField(pid_t pid, const std::string& field);
// The processes whose parent is `pid`.
std::vector<pid_t> childProcesses(pid_t pid);

}  // namespace talverin::test
