/*
 * Implements fake COM objects and a fake runtime. create hands out FakeObjects that are owned by a
 * shared ComLog, every IDispatch call appends a line to log.calls, and keys in log.failures decide
 * which calls fail. Before each Invoke, a caller must look the member up with GetIDsOfNames,
 * because only the DISPID handed out most recently is accepted, and only once. Invoke also models
 * a firewall rule collection: Add and Remove change log.firewall, while Item and Count read it.
 * Items named in log.listed answer property gets from their ListedRule. Reference counts and
 * unbalanced CoUninitialize calls surface afterwards through leaks() and log.faults.
 */
#include "fake_com.h"

namespace talverin::windows::test {

// Keeps characters below 128 and turns every other wide character into '?', so logged names and
// failure keys compare as plain strings.
std::string narrowText(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c < 128 ? c : '?');
    return out;
}

namespace {

// Only a single flag is named; a combination such as get|method prints "flags?".
const char* flagName(WORD flags) {
    switch (flags) {
        case DISPATCH_METHOD: return "method";
        case DISPATCH_PROPERTYGET: return "get";
        case DISPATCH_PROPERTYPUT: return "put";
        default: return "flags?";
    }
}

std::string describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_BSTR: return "BSTR:" + narrowText(value.bstrVal ? value.bstrVal : L"");
        case VT_I4: return "I4:" + std::to_string(value.lVal);
        case VT_BOOL: return std::string("BOOL:") + (value.boolVal == VARIANT_TRUE ? "TRUE" : "other");
        case VT_DISPATCH:
            // Prints the object's name so a log line shows which fake was passed, for example
            // "DISPATCH:rule1".
            return "DISPATCH:" + (value.pdispVal ? static_cast<FakeObject*>(value.pdispVal)->name() : "null");
        default: return "VT:" + std::to_string(value.vt);
    }
}

}  // namespace

std::vector<std::string> ComLog::leaks() const {
    std::vector<std::string> names;
    for (const auto& object : objects) {
        if (object->references() != 0) names.push_back(object->name());
    }
    return names;
}

// The log keeps the shared_ptr, so the object lives as long as the log whatever its count. The
// count is tracked only for leak and over-release checks.
FakeObject* FakeObject::make(ComLog& log, std::string name, ULONG references) {
    auto object = std::make_shared<FakeObject>(log, std::move(name));
    object->references_ = references;
    log.objects.push_back(object);
    return object.get();
}

// Asking for IDispatch returns a companion object named "<name>#dispatch". It is created once with
// zero references and AddRef'd on each query, so the calls that follow are logged under the
// companion's name, as in "policy#dispatch.Rules get".
HRESULT FakeObject::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IDispatch)) {
        log_.calls.push_back("QI " + name_ + " IDispatch");
        // A "qi:<name>" key fails the query after it is logged, with *out left null.
        if (HRESULT failed = log_.failure("qi:" + name_); FAILED(failed)) return failed;
        if (dispatch_ == nullptr) dispatch_ = make(log_, name_ + "#dispatch", 0);
        dispatch_->AddRef();
        *out = static_cast<IDispatch*>(dispatch_);
        return S_OK;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG FakeObject::Release() {
    log_.calls.push_back("release " + name_);
    // A release at zero is recorded as a fault instead of wrapping the count, and the fixtures'
    // empty-faults check catches it.
    if (references_ == 0) {
        log_.faults.push_back("released once too often: " + name_);
        return 0;
    }
    return --references_;
}

HRESULT FakeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // The fault is recorded, but only the first name is still looked up and answered.
    if (count != 1) log_.faults.push_back("GetIDsOfNames with " + std::to_string(count) + " names");
    const std::string member = narrowText(names[0]);
    if (HRESULT failed = log_.failure("ids:" + name_ + "." + member); FAILED(failed)) return failed;
    members_.push_back(member);
    // DISPIDs count from 1 in lookup order, and every lookup adds an entry, even for a member
    // looked up before. The third lookup on an object returns 3.
    lastLooked_ = ids[0] = static_cast<DISPID>(members_.size());
    return S_OK;
}

HRESULT FakeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT*) {
    // Only the id from the latest lookup is accepted. It is reset right after, so a second Invoke
    // with the same id without a new lookup is a fault.
    if (id != lastLooked_ || id < 1) {
        log_.faults.push_back(name_ + ": Invoke without looking its member up first");
        return DISP_E_MEMBERNOTFOUND;
    }
    lastLooked_ = DISPID_UNKNOWN;
    const std::string member = members_[static_cast<std::size_t>(id - 1)];
    std::string line = name_ + "." + member + " " + flagName(flags);
    // Arguments are logged in rgvarg order, which IDispatch defines as last argument first.
    for (UINT i = 0; i < params->cArgs; ++i) line += " " + describe(params->rgvarg[i]);
    for (UINT i = 0; i < params->cNamedArgs; ++i) line += " named=" + std::to_string(params->rgdispidNamedArgs[i]);
    log_.calls.push_back(line);

    std::string key = name_ + "." + member;
    // A key that includes the single argument, such as "rules.Item BSTR:x", is checked first.
    // Without a failure for it, the bare "<object>.<member>" key decides.
    if (params->cArgs == 1 && FAILED(log_.failure(key + " " + describe(params->rgvarg[0])))) {
        key += " " + describe(params->rgvarg[0]);
    }
    if (HRESULT failed = log_.failure(key); FAILED(failed)) {
        // Exception text is filled in only when a description exists for the same key and the
        // caller passed an EXCEPINFO.
        if (auto text = log_.descriptions.find(key); text != log_.descriptions.end() && exception) {
            exception->bstrDescription = SysAllocString(text->second.c_str());
            exception->bstrSource = SysAllocString(L"fake");
        }
        return failed;
    }
    const VARIANT* argument = params->cArgs == 1 ? &params->rgvarg[0] : nullptr;
    if (flags == DISPATCH_PROPERTYPUT && argument && argument->vt == VT_BSTR) {
        texts_[member] = narrowText(argument->bstrVal);
    }
    if (member == "Add" && argument && argument->vt == VT_DISPATCH) {
        // Records the added rule under the Name text put on it earlier. A rule with no Name put
        // inserts an empty name.
        log_.firewall.insert(static_cast<FakeObject*>(argument->pdispVal)->texts_["Name"]);
    }
    if (member == "Remove" && argument && argument->vt == VT_BSTR) {
        // Windows removes one rule of the name per call.
        const std::string name = narrowText(argument->bstrVal);
        // A name in `kept` answers success and stays. erase on the iterator removes one copy of
        // the multiset.
        if (auto found = log_.firewall.find(name); found != log_.firewall.end() && !log_.kept.contains(name)) {
            log_.firewall.erase(found);
        }
    }
    if (member == "Item" && argument && argument->vt == VT_BSTR && result != nullptr) {
        // A rule the test lists is handed out with what it lists; any other rule held
        // is a bare object.
        const std::string name = narrowText(argument->bstrVal);
        const auto rule = log_.listed.find(name);
        const bool listed = rule != log_.listed.end();
        // Not found is returned before any object is made, so nothing is left to release.
        if (!listed && !log_.firewall.contains(name)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // The item starts with one reference, which the caller must release. All unlisted items
        // share the name "item".
        FakeObject* item = make(log_, listed ? "item:" + name : "item", 1);
        if (listed) item->listed_ = &rule->second;
        result->vt = VT_DISPATCH;
        result->pdispVal = item;
    }
    if (member == "Count" && flags == DISPATCH_PROPERTYGET && result != nullptr) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(log_.firewall.size());
    }
    if (member == "Rules" && flags == DISPATCH_PROPERTYGET && result != nullptr) {
        result->vt = VT_DISPATCH;
        // Each get of Rules makes a new "rules" object holding one reference.
        result->pdispVal = make(log_, "rules", 1);
    }
    // A listed item answers its property gets after the generic handling above.
    if (listed_ != nullptr && flags == DISPATCH_PROPERTYGET && result != nullptr) listRule(member, *result);
    return S_OK;
}

// Any member other than these four leaves the result untouched.
void FakeObject::listRule(const std::string& member, VARIANT& result) const {
    if (member == "Enabled") {
        result.vt = VT_BOOL;
        result.boolVal = listed_->enabled ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (member == "Action" || member == "Direction") {
        result.vt = VT_I4;
        result.lVal = member == "Action" ? listed_->action : listed_->direction;
    } else if (member == "RemoteAddresses") {
        result.vt = VT_BSTR;
        // The caller receives a newly allocated BSTR inside the VARIANT.
        result.bstrVal = SysAllocString(listed_->remoteAddresses.c_str());
    }
}

// Only a successful initialisation is counted, so a CoUninitialize that follows a failed
// CoInitializeEx is reported as a fault.
HRESULT FakeComRuntime::initialize() {
    log_.calls.push_back("CoInitializeEx");
    if (SUCCEEDED(initResult)) ++log_.comInitialised;
    return initResult;
}

void FakeComRuntime::uninitialize() {
    log_.calls.push_back("CoUninitialize");
    if (log_.comInitialised == 0) {
        log_.faults.push_back("CoUninitialize without a CoInitializeEx that succeeded");
    } else {
        --log_.comInitialised;
    }
}

HRESULT FakeComRuntime::create(const wchar_t* progId, IUnknown** object) {
    const std::string id = narrowText(progId);
    log_.calls.push_back("create " + id);
    *object = nullptr;
    if (HRESULT failed = log_.failure("create:" + id); FAILED(failed)) return failed;
    // The policy ProgID yields "policy"; every other ProgID yields "rule1", "rule2" and so on,
    // numbered per runtime.
    std::string name = id == "HNetCfg.FwPolicy2" ? "policy" : "rule" + std::to_string(++rules_);
    *object = static_cast<IUnknown*>(static_cast<IDispatch*>(FakeObject::make(log_, name, 1)));
    return S_OK;
}

}  // namespace talverin::windows::test
