// Late-bound calls through IDispatch, as the firewall's COM objects are used: a member
// is looked up by name, then invoked; values travel in VARIANTs that own what they
// hold. Also the way to the policy's rule collection, which every firewall step needs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "core/result.h"
#include "platform/windows/com_runtime.h"

namespace talverin::windows {

// A failed COM step: its HRESULT and the description of the exception, if any.
struct ComFailure {
    HRESULT result = S_OK;
    std::string description;

    bool failed() const { return FAILED(result); }
    Error error() const;
};

// A VARIANT that owns what it holds.
struct Variant {
    VARIANT value;
    Variant() { VariantInit(&value); }
    explicit Variant(const std::wstring& text);
    explicit Variant(LONG number);
    explicit Variant(bool flag);
    // Borrows the pointer for one call: no reference is taken or dropped.
    static Variant borrowed(IDispatch* object);
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    Variant(Variant&& other) noexcept : value(other.value), borrowed_(other.borrowed_) { VariantInit(&other.value); }
    ~Variant() {
        if (!borrowed_) VariantClear(&value);
    }
    // Takes over the object a VT_DISPATCH value holds; null for any other value.
    IDispatch* releaseDispatch();

private:
    bool borrowed_ = false;
};

// Looks the member up by name, then invokes it with `flags` and at most one argument
// (named DISPID_PROPERTYPUT for a property assignment).
ComFailure invoke(IDispatch* object, const wchar_t* member, WORD flags, Variant* argument, VARIANT* result);
ComFailure put(IDispatch* object, const wchar_t* property, Variant value);
ComFailure get(IDispatch* object, const wchar_t* property, Variant& value);
ComFailure call(IDispatch* object, const wchar_t* method, Variant argument);
ComFailure queryDispatch(IUnknown* object, ComPtr<IDispatch>& dispatch);

// The policy object and its rule collection, released in reverse order of obtaining.
struct FirewallRules {
    ComPtr<IUnknown> policy;
    ComPtr<IDispatch> policyDispatch;
    ComPtr<IDispatch> rules;
};

// Creates the policy object ("HNetCfg.FwPolicy2") and reads its rule collection; the
// errors name the step that failed.
Status openRules(ComRuntime& runtime, FirewallRules& opened);

}  // namespace talverin::windows
