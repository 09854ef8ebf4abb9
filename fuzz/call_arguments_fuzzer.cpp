// Decoding of call arguments from the page: every operation that takes arguments and
// runs without touching the network or the firewall.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talverin;
    static App app({}, [] {
        Platform platform;
        platform.hostName = [] { return std::string("fuzz"); };
        platform.isAdmin = [] { return false; };
        platform.ensureFirewallServices = [] {};
        return platform;
    }());
    auto args = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!args) return 0;
    (void)callOperation(app, "GetDota2Command", args.value());
    (void)callOperation(app, "GetAppInfo", args.value());
    // Decoding only: with an empty cache these refuse or return before any work.
    (void)callOperation(app, "LockServers", args.value());
    return 0;
}
