#include "platform/windows/com_firewall.h"

#include <oleauto.h>

#include <initializer_list>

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

// createRule / createICMPRule: a new rule object with the fields assigned in order
// (a refused assignment does not stop it), added to the collection.
Status addRule(ComRuntime& runtime, IDispatch* rules, const RuleFields& fields) {
    ComPtr<IUnknown> rule;
    if (HRESULT created = runtime.create(kRuleProgId, rule.put()); FAILED(created)) {
        return ComFailure{created, {}}.error();
    }
    ComPtr<IDispatch> dispatch;
    if (auto asked = queryDispatch(rule.get(), dispatch); asked.failed()) return asked.error();

    IDispatch* d = dispatch.get();
    (void)put(d, L"Name", Variant(widen(fields.name)));
    (void)put(d, L"Description", Variant(widen(fields.description)));
    (void)put(d, L"Protocol", Variant(fields.protocol));
    (void)put(d, L"Direction", Variant(kDirectionOut));
    (void)put(d, L"Action", Variant(kActionBlock));
    (void)put(d, L"Enabled", Variant(true));
    if (fields.ports != nullptr) (void)put(d, L"RemotePorts", Variant(widen(*fields.ports)));
    (void)put(d, L"RemoteAddresses", Variant(widen(fields.addresses)));
    (void)put(d, L"Profiles", Variant(kAllProfiles));

    const ComFailure added = call(rules, L"Add", Variant::borrowed(d));
    dispatch.reset();  // the rule's IDispatch, then the rule object
    rule.reset();
    if (added.failed()) return added.error();
    return {};
}

}  // namespace

bool ComFirewall::probe() {
    ComSession session(*runtime_);
    if (!session.accepted()) return false;
    ComPtr<IUnknown> policy;
    return SUCCEEDED(runtime_->create(kPolicyProgId, policy.put()));
}

Status ComFirewall::addRules(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>&) {
    const std::string addressList = formatAddressList(blocked);
    return withRules(&addressList);
}

Status ComFirewall::removeRules() { return withRules(nullptr); }

// Reaches the rule collection, removes both rules and, given an address list, writes
// them anew. Locals are declared in the order they are obtained, so they are
// released in reverse, and the session's one CoUninitialize comes last.
Status ComFirewall::withRules(const std::string* addressList) {
    ComSession session(*runtime_);
    if (!session.accepted()) return Error::wrap("COM初始化失败", ComFailure{session.result(), {}}.error());

    ComPtr<IUnknown> policy;
    if (HRESULT created = runtime_->create(kPolicyProgId, policy.put()); FAILED(created)) {
        return Error::wrap("创建FwPolicy2失败", ComFailure{created, {}}.error());
    }
    ComPtr<IDispatch> policyDispatch;
    if (auto asked = queryDispatch(policy.get(), policyDispatch); asked.failed()) {
        return Error::wrap("获取IDispatch接口失败", asked.error());
    }
    ComPtr<IDispatch> rules;
    {
        Variant value;
        const ComFailure read = invoke(policyDispatch.get(), L"Rules", DISPATCH_PROPERTYGET, nullptr, &value.value);
        if (read.failed()) return Error::wrap("获取Rules失败", read.error());
        if (value.value.vt != VT_DISPATCH || value.value.pdispVal == nullptr) {
            return Error::wrap("获取Rules失败", ComFailure{DISP_E_TYPEMISMATCH, {}}.error());
        }
        // Take over the reference the variant carries.
        *rules.put() = std::exchange(value.value.pdispVal, nullptr);
        value.value.vt = VT_EMPTY;
    }

    for (std::string_view name : {kUdpRuleName, kIcmpRuleName}) {
        (void)call(rules.get(), L"Remove", Variant(widen(name)));
    }
    if (addressList == nullptr) return {};

    const std::string ports(kRelayPortRange);
    if (auto udp = addRule(*runtime_, rules.get(),
                           {kUdpRuleName, kUdpRuleDescription, kProtocolUdp, &ports, *addressList});
        !udp) {
        return Error::wrap(addFailurePrefix(), udp.error());
    }
    if (auto icmp = addRule(*runtime_, rules.get(),
                            {kIcmpRuleName, kIcmpRuleDescription, kProtocolIcmpV4, nullptr, *addressList});
        !icmp) {
        return Error::wrap("创建ICMP规则失败", icmp.error());
    }
    return {};
}

}  // namespace talverin::windows
