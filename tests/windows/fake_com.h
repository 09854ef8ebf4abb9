// A fake COM runtime for the firewall writer: it hands out fake objects that log
// every call (members, flags, argument types, releases) into one list, and fails
// the calls a test names.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/com_runtime.h"

namespace talverin::windows::test {

class FakeObject;

struct ComLog {
    std::vector<std::string> calls;
    // "<object>.<member>" -> result of Invoke (or of GetIDsOfNames when the key
    // starts with "ids:"), "create:<ProgID>", "qi:<object>".
    std::map<std::string, HRESULT> failures;
    std::map<std::string, std::wstring> descriptions;  // exception text of a failing Invoke
    std::vector<std::string> faults;                    // what the fake saw go wrong
    std::vector<std::shared_ptr<FakeObject>> objects;   // every object handed out
    // Names of the rules the fake collection holds; like Windows, it keeps several
    // rules of one name.
    std::multiset<std::string> firewall;
    // Names whose Remove answers success and removes nothing, as for a rule that a
    // group policy puts back.
    std::set<std::string> kept;
    int comInitialised = 0;  // successful CoInitializeEx not yet balanced

    // What Rules.Item(name) finds, as Windows lists a rule back; a name not here is
    // answered with the firewall's "not found".
    struct ListedRule {
        bool enabled = true;
        LONG action = 0;     // block
        LONG direction = 2;  // outbound
        std::wstring remoteAddresses;
    };
    std::map<std::string, ListedRule> listed;

    // The objects that still hold references.
    std::vector<std::string> leaks() const;

    HRESULT failure(const std::string& key) const {
        auto found = failures.find(key);
        return found == failures.end() ? S_OK : found->second;
    }
};

// COM interfaces have no virtual destructor by design; objects go by Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeObject : public IDispatch {
public:
    // A new object holding `references` references, owned by the log.
    static FakeObject* make(ComLog& log, std::string name, ULONG references);
    FakeObject(ComLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    virtual ~FakeObject() = default;
    const std::string& name() const { return name_; }
    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override;

private:
    void listRule(const std::string& member, VARIANT& result) const;

    ComLog& log_;
    std::string name_;
    ULONG references_ = 1;
    std::vector<std::string> members_;  // index + 1 is the DISPID handed out
    DISPID lastLooked_ = DISPID_UNKNOWN;
    std::map<std::string, std::string> texts_;  // text properties assigned so far
    FakeObject* dispatch_ = nullptr;  // what QueryInterface(IID_IDispatch) gives
    const ComLog::ListedRule* listed_ = nullptr;  // set for a rule that Item handed out
};
#pragma GCC diagnostic pop

class FakeComRuntime final : public ComRuntime {
public:
    explicit FakeComRuntime(ComLog& log) : log_(log) {}

    HRESULT initialize() override;
    void uninitialize() override;
    HRESULT create(const wchar_t* progId, IUnknown** object) override;

    HRESULT initResult = S_OK;

private:
    ComLog& log_;
    int rules_ = 0;
};

std::string narrowText(const std::wstring& text);

}  // namespace talverin::windows::test
