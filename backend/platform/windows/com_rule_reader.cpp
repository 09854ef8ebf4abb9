// Reading the lock's two rules back from the Windows Firewall COM objects: each rule by
// its name from the policy's rule collection, its state and its remote addresses as
// Windows lists them.
#include <optional>

#include "core/ipv4_ranges.h"
#include "core/rule_set.h"
#include "platform/windows/com_firewall.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/remote_addresses.h"
#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

constexpr LONG kDirectionOut = 2;  // NET_FW_RULE_DIR_OUT
constexpr LONG kActionBlock = 0;   // NET_FW_ACTION_BLOCK

std::optional<LONG> numberOf(IDispatch* rule, const wchar_t* property) {
    Variant value;
    if (get(rule, property, value).failed() || value.value.vt != VT_I4) return std::nullopt;
    return value.value.lVal;
}

bool enabled(IDispatch* rule) {
    Variant value;
    return !get(rule, L"Enabled", value).failed() && value.value.vt == VT_BOOL && value.value.boolVal != VARIANT_FALSE;
}

// The addresses the named rule blocks outbound; nullopt when there is no such rule in
// force (not there, disabled, allowing, or inbound).
Result<std::optional<std::vector<Ipv4Address>>> blockedBy(IDispatch* rules, std::string_view name) {
    using Blocked = std::optional<std::vector<Ipv4Address>>;
    Variant item;
    Variant key(widen(name));
    if (invoke(rules, L"Item", DISPATCH_METHOD, &key, &item.value).failed()) return Blocked{};  // no such rule
    ComPtr<IDispatch> rule(item.releaseDispatch());
    if (rule.get() == nullptr) return Blocked{};
    if (!enabled(rule.get()) || numberOf(rule.get(), L"Action") != kActionBlock ||
        numberOf(rule.get(), L"Direction") != kDirectionOut) {
        return Blocked{};
    }
    Variant addresses;
    if (auto read = get(rule.get(), L"RemoteAddresses", addresses); read.failed()) {
        return Error::wrap("读取RemoteAddresses失败", read.error());
    }
    if (addresses.value.vt != VT_BSTR) return Error{"读取RemoteAddresses失败: 不是文本"};
    auto parsed = readRemoteAddresses(narrow(addresses.value.bstrVal ? addresses.value.bstrVal : L""));
    if (!parsed) return parsed.error();
    return Blocked{std::move(parsed).value()};
}

}  // namespace

// The session is declared before the objects, so its one CoUninitialize comes after
// they are released.
Result<RulesInForce> ComFirewall::readRules() {
    ComSession session(*runtime_);
    if (!session.accepted()) return Error::wrap("COM初始化失败", ComFailure{session.result(), {}}.error());
    FirewallRules opened;
    if (auto ready = openRules(*runtime_, opened); !ready) return ready.error();

    RulesInForce inForce;
    std::optional<std::vector<Ipv4Address>> blocked;
    for (const auto& [name, flag] : {std::pair{kUdpRuleName, &inForce.udpRule}, std::pair{kIcmpRuleName, &inForce.icmpRule}}) {
        auto addresses = blockedBy(opened.rules.get(), name);
        if (!addresses) return addresses.error();
        if (!addresses.value()) continue;
        *flag = true;
        // An address counts as blocked when every rule in force blocks it.
        blocked = blocked ? commonAddresses(*blocked, *addresses.value()) : std::move(*addresses.value());
    }
    inForce.blocked = blocked.value_or(std::vector<Ipv4Address>{});
    return inForce;
}

}  // namespace talverin::windows
