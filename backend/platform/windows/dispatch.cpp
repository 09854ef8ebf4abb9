#include "platform/windows/dispatch.h"

#include <utility>

#include "platform/windows/com_error.h"
#include "platform/windows/text.h"

namespace talverin::windows {

Error DispatchFailure::error() const { return Error{comErrorText(result, description)}; }

DispatchValue::DispatchValue(const std::wstring& text) : DispatchValue() {
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

IDispatch* DispatchValue::releaseDispatch() {
    if (value_.vt != VT_DISPATCH) return nullptr;
    IDispatch* object = std::exchange(value_.pdispVal, nullptr);
    value_.vt = VT_EMPTY;
    return object;
}

DispatchFailure invokeMember(IDispatch* object, const wchar_t* member, WORD flags, DispatchValue* argument,
                             DispatchValue* result) {
    DISPID id = DISPID_UNKNOWN;
    auto* name = const_cast<LPOLESTR>(member);
    if (HRESULT looked = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id); FAILED(looked)) {
        return {looked, {}};
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    if (argument != nullptr) {
        params.rgvarg = argument->get();
        params.cArgs = 1;
    }
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT argumentError = 0;
    const HRESULT invoked = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                           result ? result->get() : nullptr, &exception, &argumentError);
    DispatchFailure failure{invoked, {}};
    if (FAILED(invoked) && exception.bstrDescription != nullptr) failure.description = narrow(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return failure;
}

DispatchFailure getProperty(IDispatch* object, const wchar_t* property, DispatchValue& value) {
    return invokeMember(object, property, DISPATCH_PROPERTYGET, nullptr, &value);
}

DispatchFailure queryDispatch(IUnknown* object, ComPtr<IDispatch>& dispatch) {
    return {object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put())), {}};
}

}  // namespace talverin::windows
