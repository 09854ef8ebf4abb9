/*
 * Implements the late-bound helpers: put, get and call all go through invoke, which looks up the
 * member's DISPID by name and then calls Invoke with at most one argument. Variants free what they
 * hold when they go, unless they are borrowed. openRules chains these steps to reach the policy's
 * rule collection, filling the caller's FirewallRules as it goes, so whatever was obtained is
 * released by its ComPtrs even when a later step fails.
 */
#include "platform/windows/dispatch.h"

#include <utility>

#include "platform/windows/com_error.h"
#include "platform/windows/text.h"

namespace talverin::windows {

namespace {

constexpr const wchar_t* kPolicyProgId = L"HNetCfg.FwPolicy2";

// Frees the strings Invoke may have put into the exception; SysFreeString does nothing for the
// fields left null.
void freeExceptionInfo(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}

}  // namespace

Error ComFailure::error() const { return Error{comErrorText(result, description)}; }

Variant::Variant(const std::wstring& text) : Variant() {
    value.vt = VT_BSTR;
    // Copies with an explicit length, so the BSTR's length matches the string even if it contains
    // nulls.
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

Variant::Variant(LONG number) : Variant() {
    value.vt = VT_I4;
    value.lVal = number;
}

Variant::Variant(bool flag) : Variant() {
    value.vt = VT_BOOL;
    value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

Variant Variant::borrowed(IDispatch* object) {
    Variant variant;
    variant.value.vt = VT_DISPATCH;
    variant.value.pdispVal = object;
    // Marks the variant so its destructor skips VariantClear and releaseDispatch refuses it: the
    // caller keeps its own reference.
    variant.borrowed_ = true;
    return variant;
}

IDispatch* Variant::releaseDispatch() {
    // A borrowed pointer is never handed out, because this variant holds no reference to give
    // away.
    if (value.vt != VT_DISPATCH || borrowed_) return nullptr;
    IDispatch* object = std::exchange(value.pdispVal, nullptr);
    // Emptying the type keeps the destructor from releasing the object, which the caller now owns.
    value.vt = VT_EMPTY;
    return object;
}

ComFailure invoke(IDispatch* object, const wchar_t* member, WORD flags, Variant* argument, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    auto* name = const_cast<LPOLESTR>(member);
    if (HRESULT looked = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id); FAILED(looked)) {
        return {looked, {}};
    }
    // A property put must name its single argument DISPID_PROPERTYPUT, or Invoke rejects the call.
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
    // A description is kept only for a failed call; the HRESULT is returned either way.
    if (FAILED(invoked) && exception.bstrDescription != nullptr) failure.description = narrow(exception.bstrDescription);
    freeExceptionInfo(exception);
    return failure;
}

ComFailure put(IDispatch* object, const wchar_t* property, Variant value) {
    return invoke(object, property, DISPATCH_PROPERTYPUT, &value, nullptr);
}

ComFailure get(IDispatch* object, const wchar_t* property, Variant& value) {
    return invoke(object, property, DISPATCH_PROPERTYGET, nullptr, &value.value);
}

ComFailure call(IDispatch* object, const wchar_t* method, Variant argument) {
    // A method's result is taken and dropped; the variant clears whatever came back.
    Variant ignored;
    return invoke(object, method, DISPATCH_METHOD, &argument, &ignored.value);
}

ComFailure queryDispatch(IUnknown* object, ComPtr<IDispatch>& dispatch) {
    return {object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put())), {}};
}

Status openRules(ComRuntime& runtime, FirewallRules& opened) {
    if (HRESULT created = runtime.create(kPolicyProgId, opened.policy.put()); FAILED(created)) {
        return Error::wrap("创建FwPolicy2失败", ComFailure{created, {}}.error());
    }
    if (auto asked = queryDispatch(opened.policy.get(), opened.policyDispatch); asked.failed()) {
        return Error::wrap("获取IDispatch接口失败", asked.error());
    }
    Variant value;
    if (const ComFailure read = get(opened.policyDispatch.get(), L"Rules", value); read.failed()) {
        return Error::wrap("获取Rules失败", read.error());
    }
    *opened.rules.put() = value.releaseDispatch();  // takes over the reference the variant carries
    // A Rules value that is not an object leaves the pointer null, and this is reported as a type
    // mismatch.
    if (opened.rules.get() == nullptr) return Error::wrap("获取Rules失败", ComFailure{DISP_E_TYPEMISMATCH, {}}.error());
    return {};
}

}  // namespace talverin::windows
