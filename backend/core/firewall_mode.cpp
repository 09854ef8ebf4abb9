/*
 * Keeps the firewall mode under a mutex. select probes the back ends in the given order and stores
 * the mode name of the first one that succeeds, or None.
 */
#include "core/firewall_mode.h"

namespace talverin {

FirewallMode::FirewallMode(std::vector<std::shared_ptr<FirewallBackend>> backends)
    : backends_(std::move(backends)) {}

std::shared_ptr<FirewallBackend> FirewallMode::select() {
    for (const auto& backend : backends_) {
        if (backend->probe()) {
            store(backend->mode());
            return backend;
        }
    }
    store(kFirewallModeNone);
    return nullptr;
}

std::string FirewallMode::initFirewallMode() {
    const auto backend = select();
    return backend ? std::string(backend->mode()) : std::string(kFirewallModeNone);
}

std::string FirewallMode::current() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::string FirewallMode::currentOrSelect() {
    // While the stored mode is None, every call probes again, and a probe that finds nothing
    // leaves None stored.
    if (current() == kFirewallModeNone) initFirewallMode();
    return current();
}

void FirewallMode::store(std::string_view mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

}  // namespace talverin
