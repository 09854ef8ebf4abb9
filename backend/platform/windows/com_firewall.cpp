#include "platform/windows/com_firewall.h"

#include <oleauto.h>

#include <initializer_list>
#include <vector>

#include "core/rule_set.h"
#include "platform/windows/com_error.h"
#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

constexpr const wchar_t* kPolicyProgId = L"HNetCfg.FwPolicy2";
constexpr const wchar_t* kRuleProgId = L"HNetCfg.FWRule";
constexpr LONG kProtocolUdp = 17;
constexpr LONG kProtocolIcmpV4 = 1;
constexpr LONG kDirectionOut = 2;      // NET_FW_RULE_DIR_OUT
constexpr LONG kActionBlock = 0;       // NET_FW_ACTION_BLOCK
constexpr LONG kAllProfiles = 0x7FFFFFFF;  // NET_FW_PROFILE2_ALL
// Windows keeps every rule added under one name and Remove takes one per call; this
// bounds the removals of one name, should Remove report success and remove nothing.
constexpr int kMaxRulesOfOneName = 64;

// A failed COM step: its HRESULT and the description of the exception, if any.
struct ComFailure {
    HRESULT result = S_OK;
    std::string description;

    bool failed() const { return FAILED(result); }
    Error error() const { return Error{comErrorText(result, description)}; }
};

// A VARIANT that owns what it holds.
struct Variant {
    VARIANT value;
    Variant() { VariantInit(&value); }
    explicit Variant(const std::wstring& text) : Variant() {
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    explicit Variant(LONG number) : Variant() {
        value.vt = VT_I4;
        value.lVal = number;
    }
    explicit Variant(bool flag) : Variant() {
        value.vt = VT_BOOL;
        value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // Borrows the pointer for one call: no reference is taken or dropped.
    static Variant borrowed(IDispatch* object) {
        Variant variant;
        variant.value.vt = VT_DISPATCH;
        variant.value.pdispVal = object;
        variant.borrowed_ = true;
        return variant;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept : value(other.value), borrowed_(other.borrowed_) {
        VariantInit(&other.value);
    }
    ~Variant() {
        if (!borrowed_) VariantClear(&value);
    }

private:
    bool borrowed_ = false;
};

void freeExceptionInfo(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}

// Looks the member up by name, then invokes it.
ComFailure invoke(IDispatch* object, const wchar_t* member, WORD flags, Variant* argument,
                  VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    auto* name = const_cast<LPOLESTR>(member);
    if (HRESULT looked = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        FAILED(looked)) {
        return {looked, {}};
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    if (argument != nullptr) {
        params.rgvarg = &argument->value;
        params.cArgs = 1;
    }
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT invoked =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argumentError);
    ComFailure failure{invoked, {}};
    if (FAILED(invoked) && exception.bstrDescription != nullptr) {
        failure.description = narrow(exception.bstrDescription);
    }
    freeExceptionInfo(exception);
    return failure;
}

ComFailure put(IDispatch* object, const wchar_t* property, Variant value) {
    return invoke(object, property, DISPATCH_PROPERTYPUT, &value, nullptr);
}

ComFailure call(IDispatch* object, const wchar_t* method, Variant argument) {
    Variant ignored;
    return invoke(object, method, DISPATCH_METHOD, &argument, &ignored.value);
}

ComFailure queryDispatch(IUnknown* object, ComPtr<IDispatch>& dispatch) {
    return {object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put())), {}};
}

struct RuleFields {
    std::string_view name;
    std::string_view description;
    LONG protocol;
    const std::string* ports;  // not set when null
    const std::string& addresses;
};

// One property of a new rule. A rule that did not take its protocol, direction,
// action, ports or addresses keeps Windows' default for it (any protocol, inbound,
// allow, any port, any address), so it would block far more than asked or nothing at
// all; one that was not enabled blocks nothing while the lock reports success: such
// a rule is never added. The other properties may be refused.
struct Assignment {
    const wchar_t* property;
    Variant value;
    bool required;
};

std::vector<Assignment> assignments(const RuleFields& fields) {
    std::vector<Assignment> list;
    list.push_back({L"Name", Variant(widen(fields.name)), false});
    list.push_back({L"Description", Variant(widen(fields.description)), false});
    list.push_back({L"Protocol", Variant(fields.protocol), true});
    list.push_back({L"Direction", Variant(kDirectionOut), true});
    list.push_back({L"Action", Variant(kActionBlock), true});
    list.push_back({L"Enabled", Variant(true), true});
    if (fields.ports != nullptr) list.push_back({L"RemotePorts", Variant(widen(*fields.ports)), true});
    list.push_back({L"RemoteAddresses", Variant(widen(fields.addresses)), true});
    list.push_back({L"Profiles", Variant(kAllProfiles), false});
    return list;
}

// createRule / createICMPRule: a new rule object with the fields assigned in order,
// added to the collection unless a field it cannot go without was refused.
Status addRule(ComRuntime& runtime, IDispatch* rules, const RuleFields& fields) {
    ComPtr<IUnknown> rule;
    if (HRESULT created = runtime.create(kRuleProgId, rule.put()); FAILED(created)) {
        return ComFailure{created, {}}.error();
    }
    ComPtr<IDispatch> dispatch;
    if (auto asked = queryDispatch(rule.get(), dispatch); asked.failed()) return asked.error();

    for (Assignment& assignment : assignments(fields)) {
        const ComFailure assigned = put(dispatch.get(), assignment.property, std::move(assignment.value));
        if (assignment.required && assigned.failed()) return assigned.error();
    }
    const ComFailure added = call(rules, L"Add", Variant::borrowed(dispatch.get()));
    dispatch.reset();  // the rule's IDispatch, then the rule object
    rule.reset();
    if (added.failed()) return added.error();
    return {};
}

// Whether the collection still holds a rule of this name (Item fails when none).
bool holdsRule(IDispatch* rules, std::string_view name) {
    Variant found;
    Variant argument(widen(name));
    return !invoke(rules, L"Item", DISPATCH_METHOD, &argument, &found.value).failed();
}

// Removes every rule of the name. A refused Remove ends it: the removal step never
// fails an operation, and what it could not remove stays.
void removeAllOfName(IDispatch* rules, std::string_view name) {
    for (int removed = 0; removed < kMaxRulesOfOneName; ++removed) {
        if (call(rules, L"Remove", Variant(widen(name))).failed() || !holdsRule(rules, name)) return;
    }
}

// The policy object and its rule collection, released in reverse order of obtaining.
struct FirewallRules {
    ComPtr<IUnknown> policy;
    ComPtr<IDispatch> policyDispatch;
    ComPtr<IDispatch> rules;
};

// Creates the policy object and reads its rule collection.
Status openRules(ComRuntime& runtime, FirewallRules& opened) {
    if (HRESULT created = runtime.create(kPolicyProgId, opened.policy.put()); FAILED(created)) {
        return Error::wrap("创建FwPolicy2失败", ComFailure{created, {}}.error());
    }
    if (auto asked = queryDispatch(opened.policy.get(), opened.policyDispatch); asked.failed()) {
        return Error::wrap("获取IDispatch接口失败", asked.error());
    }
    Variant value;
    const ComFailure read = invoke(opened.policyDispatch.get(), L"Rules", DISPATCH_PROPERTYGET, nullptr, &value.value);
    if (read.failed()) return Error::wrap("获取Rules失败", read.error());
    if (value.value.vt != VT_DISPATCH || value.value.pdispVal == nullptr) {
        return Error::wrap("获取Rules失败", ComFailure{DISP_E_TYPEMISMATCH, {}}.error());
    }
    // Take over the reference the variant carries.
    *opened.rules.put() = std::exchange(value.value.pdispVal, nullptr);
    value.value.vt = VT_EMPTY;
    return {};
}

}  // namespace

// Creating the policy object succeeds even while the firewall service is stopped;
// only reading its rules shows that the firewall answers.
bool ComFirewall::probe() {
    ComSession session(*runtime_);
    if (!session.accepted()) return false;
    FirewallRules opened;
    if (!openRules(*runtime_, opened)) return false;
    Variant count;
    return !invoke(opened.rules.get(), L"Count", DISPATCH_PROPERTYGET, nullptr, &count.value).failed();
}

Status ComFirewall::addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) {
    const std::string addressList = formatAddressList(blocked);
    return withRules(&addressList);
}

Status ComFirewall::removeRules() { return withRules(nullptr); }

// Reaches the rule collection, removes both rules and, given an address list, writes
// them anew. The session is declared before the objects, so its one CoUninitialize
// comes after they are released.
Status ComFirewall::withRules(const std::string* addressList) {
    ComSession session(*runtime_);
    if (!session.accepted()) return Error::wrap("COM初始化失败", ComFailure{session.result(), {}}.error());
    FirewallRules opened;
    if (auto ready = openRules(*runtime_, opened); !ready) return ready;
    IDispatch* rules = opened.rules.get();

    for (std::string_view name : {kUdpRuleName, kIcmpRuleName}) removeAllOfName(rules, name);
    if (addressList == nullptr) return {};

    const std::string ports(kRelayPortRange);
    if (auto udp = addRule(*runtime_, rules, {kUdpRuleName, kUdpRuleDescription, kProtocolUdp, &ports, *addressList});
        !udp) {
        return Error::wrap(addFailurePrefix(), udp.error());
    }
    if (auto icmp = addRule(*runtime_, rules,
                            {kIcmpRuleName, kIcmpRuleDescription, kProtocolIcmpV4, nullptr, *addressList});
        !icmp) {
        return Error::wrap("创建ICMP规则失败", icmp.error());
    }
    return {};
}

}  // namespace talverin::windows
