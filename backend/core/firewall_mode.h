// The firewall mode: which back end writes the lock's rules, chosen by probing the
// back ends in order. One value per process, read and written whole.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/firewall_backend.h"

namespace talverin {

inline constexpr std::string_view kFirewallModeNone = "None";

class FirewallMode {
public:
    explicit FirewallMode(std::vector<std::shared_ptr<FirewallBackend>> backends);

    // Runs the selection: the first back end whose probe succeeds, else none. Stores
    // and returns the outcome; the stored mode becomes its name or "None".
    std::shared_ptr<FirewallBackend> select();
    // The selection, as a mode name.
    std::string initFirewallMode();
    // The stored mode.
    std::string current() const;
    // The stored mode, after a selection when it reads "None".
    std::string currentOrSelect();

private:
    void store(std::string_view mode);

    const std::vector<std::shared_ptr<FirewallBackend>> backends_;
    mutable std::mutex mutex_;
    std::string mode_{kFirewallModeNone};
};

}  // namespace talverin
