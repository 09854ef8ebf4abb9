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
    DispatchValue value;
    if (getProperty(rule, property, value).failed()) return std::nullopt;
    if (value.value().vt == VT_I4) return value.value().lVal;
    return std::nullopt;
}

bool enabled(IDispatch* rule) {
    DispatchValue value;
    return !getProperty(rule, L"Enabled", value).failed() && value.value().vt == VT_BOOL &&
           value.value().boolVal != VARIANT_FALSE;
}

// The addresses the named rule blocks outbound; nullopt when there is no such rule in
// force (not there, disabled, allowing, or inbound).
Result<std::optional<std::vector<Ipv4Address>>> blockedBy(IDispatch* rules, std::string_view name) {
    using Blocked = std::optional<std::vector<Ipv4Address>>;
    DispatchValue item;
    DispatchValue key(widen(name));
    if (invokeMember(rules, L"Item", DISPATCH_METHOD, &key, &item).failed()) return Blocked{};  // no such rule
    ComPtr<IDispatch> rule(item.releaseDispatch());
    if (rule.get() == nullptr) return Blocked{};
    if (!enabled(rule.get()) || numberOf(rule.get(), L"Action") != kActionBlock ||
        numberOf(rule.get(), L"Direction") != kDirectionOut) {
        return Blocked{};
    }
    DispatchValue addresses;
    if (auto read = getProperty(rule.get(), L"RemoteAddresses", addresses); read.failed()) {
        return Error::wrap("读取RemoteAddresses失败", read.error());
    }
    if (addresses.value().vt != VT_BSTR) return Error{"读取RemoteAddresses失败: 不是文本"};
    auto parsed = readRemoteAddresses(narrow(addresses.value().bstrVal ? addresses.value().bstrVal : L""));
    if (!parsed) return parsed.error();
    return Blocked{std::move(parsed).value()};
}

}  // namespace

// Locals are declared in the order they are obtained, so they are released in reverse,
// and the session's one CoUninitialize comes last.
Result<RulesInForce> ComFirewall::readRules() {
    ComSession session(*runtime_);
    if (!session.accepted()) return Error::wrap("COM初始化失败", DispatchFailure{session.result(), {}}.error());
    ComPtr<IUnknown> policy;
    if (HRESULT created = runtime_->create(L"HNetCfg.FwPolicy2", policy.put()); FAILED(created)) {
        return Error::wrap("创建FwPolicy2失败", DispatchFailure{created, {}}.error());
    }
    ComPtr<IDispatch> policyDispatch;
    if (auto asked = queryDispatch(policy.get(), policyDispatch); asked.failed()) {
        return Error::wrap("获取IDispatch接口失败", asked.error());
    }
    DispatchValue collection;
    if (auto read = getProperty(policyDispatch.get(), L"Rules", collection); read.failed()) {
        return Error::wrap("获取Rules失败", read.error());
    }
    ComPtr<IDispatch> rules(collection.releaseDispatch());
    if (rules.get() == nullptr) return Error::wrap("获取Rules失败", DispatchFailure{DISP_E_TYPEMISMATCH, {}}.error());

    RulesInForce inForce;
    std::optional<std::vector<Ipv4Address>> blocked;
    for (const auto& [name, flag] : {std::pair{kUdpRuleName, &inForce.udpRule}, std::pair{kIcmpRuleName, &inForce.icmpRule}}) {
        auto addresses = blockedBy(rules.get(), name);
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
