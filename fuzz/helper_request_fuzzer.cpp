// A request line as talverin-firewall reads it from a program it does not trust: any
// text is refused, or read as a request that writes back to a line read the same way,
// every address of a lock being a dotted IPv4 address that prints back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/firewall_protocol.h"

using namespace talverin::linux_platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto request = parseHelperRequest(line);
    if (!request || request.value().op != HelperRequest::Op::Lock) return 0;
    const HelperRequest& lock = request.value();
    if (lock.addresses.empty()) std::abort();
    std::string again = encodeLockRequest(lock.addresses, lock.record);
    again.pop_back();  // the newline
    const auto reread = parseHelperRequest(again);
    if (!reread || reread.value().addresses != lock.addresses || reread.value().record != lock.record) std::abort();
    return 0;
}
