// Late-bound calls through IDispatch, as the firewall's COM objects are used: a member
// is looked up by name, then invoked; values travel in VARIANTs that own what they hold.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "core/result.h"
#include "platform/windows/com_runtime.h"

namespace talverin::windows {

// A failed COM step: its HRESULT and the description of the exception, if any.
struct DispatchFailure {
    HRESULT result = S_OK;
    std::string description;

    bool failed() const { return FAILED(result); }
    Error error() const;
};

class DispatchValue {
public:
    DispatchValue() { VariantInit(&value_); }
    explicit DispatchValue(const std::wstring& text);
    DispatchValue(const DispatchValue&) = delete;
    DispatchValue& operator=(const DispatchValue&) = delete;
    ~DispatchValue() { VariantClear(&value_); }

    VARIANT* get() { return &value_; }
    const VARIANT& value() const { return value_; }
    // Takes over the object a VT_DISPATCH value holds; null for any other value.
    IDispatch* releaseDispatch();

private:
    VARIANT value_;
};

// GetIDsOfNames for `member`, then Invoke with `flags` and at most one argument (named
// DISPID_PROPERTYPUT for a property assignment).
DispatchFailure invokeMember(IDispatch* object, const wchar_t* member, WORD flags, DispatchValue* argument,
                             DispatchValue* result);

DispatchFailure getProperty(IDispatch* object, const wchar_t* property, DispatchValue& value);

DispatchFailure queryDispatch(IUnknown* object, ComPtr<IDispatch>& dispatch);

}  // namespace talverin::windows
